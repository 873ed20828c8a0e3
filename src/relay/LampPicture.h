#pragma once
// Relay N's lamp picture: "lightN.bmp" in the process's current directory,
// read anew at every lighting so a replaced file shows at once.
#include <QPixmap>
#include <QString>
#include <stdexcept>

namespace homepanel {

class LampPictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString LampPictureFileName(int relay);

// Throws LampPictureError naming the full path and the reason when the file
// cannot be opened or does not hold a bitmap.
QPixmap LoadLampPicture(int relay);

}  // namespace homepanel
