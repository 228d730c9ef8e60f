#include "platform/TJpegImage.h"
#include <QFile>
#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's colour space extensions are needed"
#endif

namespace {

// libjpeg reports an error by calling error_exit, which by default prints it and exits the process. Ours keeps
// the message and jumps back to the step that called into libjpeg; from there the decoder cleans up and throws.
// No C++ exception is thrown through libjpeg's C frames.
struct TErrorManager {
    jpeg_error_mgr Pub;   // first, so that libjpeg's pointer to it points at the whole
    std::jmp_buf Return;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr Info)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    Err->Pub.format_message(Info, Err->Message);
    std::longjmp(Err->Return, 1);
}

// A warning means corrupt or missing data; libjpeg would go on and fill the rest of the picture with grey. It
// fails like an error. Trace messages are dropped.
void EmitMessage(j_common_ptr Info, int Level)
{
    if (Level < 0)
        ErrorExit(Info);
}

// Each step below calls into libjpeg with its own return point for errors and yields false when one came. An
// error leaves libjpeg by longjmp into the step's frame, so the steps hold nothing that has a destructor.

bool Create(jpeg_decompress_struct& Info)
{
    auto& Err = *reinterpret_cast<TErrorManager*>(Info.err);
    if (setjmp(Err.Return))
        return false;
    jpeg_create_decompress(&Info);
    return true;
}

// Reads the header and, for a progressive picture, every scan; sets the output colour space.
bool Start(jpeg_decompress_struct& Info, const unsigned char* Data, unsigned long Size, bool& Supported)
{
    auto& Err = *reinterpret_cast<TErrorManager*>(Info.err);
    if (setjmp(Err.Return))
        return false;
    jpeg_mem_src(&Info, Data, Size);
    jpeg_read_header(&Info, TRUE);
    Supported = Info.jpeg_color_space == JCS_GRAYSCALE || Info.jpeg_color_space == JCS_YCbCr
                || Info.jpeg_color_space == JCS_RGB;
    if (!Supported)
        return true;
    Info.out_color_space = Info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_RGBX;
    jpeg_start_decompress(&Info);
    return true;
}

bool ReadPixels(jpeg_decompress_struct& Info, unsigned char* Bits, qsizetype BytesPerLine)
{
    auto& Err = *reinterpret_cast<TErrorManager*>(Info.err);
    if (setjmp(Err.Return))
        return false;
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = Bits + qsizetype(Info.output_scanline) * BytesPerLine;
        jpeg_read_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_decompress(&Info);
    return true;
}

// Owns the decompressor for the whole decoding, so that every way out destroys it.
class TDecompressor {
public:
    TDecompressor()
    {
        Info.err = jpeg_std_error(&Err.Pub);
        Err.Pub.error_exit = ErrorExit;
        Err.Pub.emit_message = EmitMessage;
        Err.Message[0] = '\0';
        Created = Create(Info);
    }
    // Also after a failed creation: the zeroed fields tell libjpeg what there is to free.
    ~TDecompressor() { jpeg_destroy_decompress(&Info); }
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;

    [[noreturn]] void Fail(const QString& Reason = {}) const
    {
        throw EJpegError(QStringLiteral("Cannot decode the JPEG picture: ")
                         + (Reason.isEmpty() ? QString::fromLocal8Bit(Err.Message) : Reason));
    }

    TErrorManager Err{};
    jpeg_decompress_struct Info{};
    bool Created;
};

} // namespace

void TJpegImage::LoadFromBytes(const QByteArray& Data)
{
    TDecompressor D;
    if (!D.Created)
        D.Fail();
    bool Supported = true;
    if (!Start(D.Info, reinterpret_cast<const unsigned char*>(Data.constData()),
               static_cast<unsigned long>(Data.size()), Supported))
        D.Fail();
    if (!Supported)
        D.Fail(QStringLiteral("only grey and colour (YCbCr or RGB) pictures are supported"));

    TJpegHeader Header;
    Header.Components = D.Info.num_components;
    Header.YCbCr = D.Info.jpeg_color_space == JCS_YCbCr;
    Header.Progressive = D.Info.progressive_mode;
    if (D.Info.saw_JFIF_marker) {
        Header.JfifMajor = D.Info.JFIF_major_version;
        Header.JfifMinor = D.Info.JFIF_minor_version;
        Header.DensityUnit = D.Info.density_unit;
        Header.XDensity = D.Info.X_density;
        Header.YDensity = D.Info.Y_density;
    }
    for (int I = 0; I < D.Info.num_components; ++I)
        Header.Sampling.append(QSize(D.Info.comp_info[I].h_samp_factor, D.Info.comp_info[I].v_samp_factor));

    const int Width = int(D.Info.output_width);
    const int Height = int(D.Info.output_height);
    QImage Image(Width, Height, D.Info.out_color_space == JCS_GRAYSCALE ? QImage::Format_Grayscale8
                                                                        : QImage::Format_RGBX8888);
    if (Image.isNull())
        D.Fail(QStringLiteral("not enough memory for a picture of %1 × %2 pixels").arg(Width).arg(Height));
    if (!ReadPixels(D.Info, Image.bits(), Image.bytesPerLine()))
        D.Fail();

    FHeader = std::move(Header);
    FImage = std::move(Image);
}

void TJpegImage::LoadFromFile(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(FileName));
    const QByteArray Data = File.readAll();
    if (File.error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral("Error reading file %1").arg(FileName));
    LoadFromBytes(Data);
}
