#pragma once

#include <QPixmap>

// The maker's logo, 291 x 76 pixels, drawn by the program itself.
QPixmap makeLogoPixmap();
