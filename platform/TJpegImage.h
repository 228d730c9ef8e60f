#pragma once
// A JPEG picture decoded with libjpeg into an image shown at its own size. Grey and colour (YCbCr or RGB)
// pictures are read, baseline or progressive. Data that is not a JPEG picture, is cut short or is corrupt (what
// libjpeg would only warn about, filling the rest with grey) raises EJpegError with libjpeg's reason, and leaves
// the picture as it was.
#include "platform/Exception.h"
#include "platform/TObject.h"
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class EJpegError : public Exception {   // data that could not be decoded as a JPEG picture
public:
    using Exception::Exception;
};

// What the picture's header says about how it was encoded.
struct TJpegHeader {
    int Components = 0;
    bool YCbCr = false;            // the colour is coded as luma and two colour planes
    bool Progressive = false;
    int JfifMajor = 0;             // 0 when there is no JFIF segment
    int JfifMinor = 0;
    int DensityUnit = 0;           // 0: only the aspect ratio, 1: dots per inch, 2: dots per centimetre
    int XDensity = 0;
    int YDensity = 0;
    QList<QSize> Sampling;         // each component's horizontal and vertical sampling factor
};

class TJpegImage : public TObject {
public:
    // Decodes Data; raises EJpegError when it is not a whole JPEG picture.
    void LoadFromBytes(const QByteArray& Data);
    // Reads and decodes a file or a Qt resource; raises EFOpenError when it cannot be opened, EReadError when it
    // cannot be read, else as above.
    void LoadFromFile(const QString& FileName);

    bool Empty() const { return FImage.isNull(); }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    bool Grayscale() const { return FHeader.Components == 1; }
    bool ProgressiveEncoding() const { return FHeader.Progressive; }
    const TJpegHeader& Header() const { return FHeader; }
    // The decoded pixels: Format_Grayscale8 for a grey picture, Format_RGBX8888 for a colour one.
    const QImage& Image() const { return FImage; }

private:
    TJpegHeader FHeader;
    QImage FImage;
};
