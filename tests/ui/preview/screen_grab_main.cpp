// `zelvio_screen_grab [--wait-seconds N] <file.png>`: saves the whole screen of the X display
// in DISPLAY. With a wait, it grabs again until something other than the empty background is
// on the screen (a window was mapped and drawn), for at most N seconds.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

// Whether more than a sliver of the picture differs from its top-left pixel.
bool showsSomething(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb background = image.pixel(0, 0);
    qint64 different = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            different += image.pixel(x, y) != background;
    }
    return different * 16 > qint64(image.width()) * image.height() / 20;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int waitSeconds = 0;
    if (args.size() >= 2 && args.first() == QLatin1String("--wait-seconds")) {
        waitSeconds = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: zelvio_screen_grab [--wait-seconds N] <file.png>\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    QPixmap picture = screen->grabWindow(0);
    while (waitSeconds > 0 && !showsSomething(picture.toImage()) && waited.elapsed() < waitSeconds * 1000) {
        QThread::msleep(200);
        picture = screen->grabWindow(0);
    }
    if (picture.isNull() || !picture.save(args.first())) {
        std::fprintf(stderr, "could not grab or save the screen\n");
        return 1;
    }
    return showsSomething(picture.toImage()) || waitSeconds == 0 ? 0 : 3;
}
