// Converts the program's icon to PNG for the desktop's icon theme, at build time.
// Usage: listar_icon_png <image Qt reads> <output.png>
#include <QImage>
#include <QString>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image> <output.png>\n", argv[0]);
        return 2;
    }
    const QImage Image(QString::fromLocal8Bit(argv[1]));
    if (Image.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    if (!Image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
