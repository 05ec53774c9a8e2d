/*
 * Gives the interface's virtual destructor its definition, for deletion through a Card pointer.
 */
#include "hardware/card.h"

Card::~Card() = default;
