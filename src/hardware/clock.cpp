/*
 * Gives the interface's virtual destructor its definition, for deletion through a Clock pointer.
 */
#include "hardware/clock.h"

Clock::~Clock() = default;
