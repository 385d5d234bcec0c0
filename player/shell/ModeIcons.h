// IList1: the 32 x 32 pictures of the three modes (Audio Files, Audio CD, Net Radio), drawn in code.
#pragma once

#include <QPixmap>

namespace ModeIcons {

QPixmap picture(int mode);

}  // namespace ModeIcons
