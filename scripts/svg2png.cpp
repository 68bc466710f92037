// Renders an SVG file to PNG: svg2png in.svg out.png [--rgb]
// Used by make-icons.py for the raster pictures of the icon bundle.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: svg2png in.svg out.png [--rgb]\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid())
        return 1;
    QImage image(svg.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
    }
    const bool rgb = argc > 3 && QByteArray(argv[3]) == "--rgb";
    const QImage out = rgb ? image.convertToFormat(QImage::Format_RGB888) : image;
    return out.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
