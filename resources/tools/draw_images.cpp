// Draws the launcher's embedded pictures and the program's icon file. Run once after changing a
// drawing and commit the PNGs and Halvane.ico:
//   QT_QPA_PLATFORM=offscreen build/resources/halvane_draw_images resources/images

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

const QColor kAmber(240, 161, 42);
const QColor kDeepAmber(194, 128, 46);
const QColor kSteel(52, 64, 75);
const QColor kDark(19, 21, 24);
const QColor kText(237, 240, 244);

QImage Canvas(int w, int h)
{
    // A new QImage holds uninitialised pixels, so the fill is needed before anything is painted
    // over it. The premultiplied format is the one QPainter blends into fastest.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A rounded dark tile with an amber visor arc and a bar: the launcher's mark, drawn on a square
// of `side` pixels (the drawing is made for 256).
QImage DrawIcon(int side = 256)
{
    QImage image = Canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on all coordinates and pen widths are in the 256 drawing and shrink together. At
    // side 16 the factor is 0.0625, so the 240 wide tile covers 15 pixels and the 22 wide strokes
    // about 1.4.
    p.scale(side / 256.0, side / 256.0);
    QLinearGradient bg(0, 0, 0, 256);
    bg.setColorAt(0, QColor(36, 43, 52));
    bg.setColorAt(1, kDark);
    p.setBrush(bg);
    p.setPen(QPen(kSteel, 6));
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    p.setPen(QPen(kAmber, 22, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(78, 64), QPointF(78, 192));
    p.drawLine(QPointF(178, 64), QPointF(178, 192));
    p.setPen(QPen(kDeepAmber, 18, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 200 degrees and sweeping 140 ends at 340, which is the lower part of the
    // ellipse.
    p.drawArc(QRectF(70, 86, 116, 84), 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kText);
    p.drawEllipse(QPointF(128, 128), 9, 9);
    return image;
}

// An armoured helmet seen from the side, in the launcher's colours.
QImage DrawHelmet()
{
    QImage image = Canvas(416, 252);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient reaches its last colour 150 from the centre and keeps it beyond, so the far
    // right of the shell is evenly dark.
    QRadialGradient shell(QPointF(150, 110), 150);
    shell.setColorAt(0, QColor(214, 120, 48));
    shell.setColorAt(1, QColor(120, 52, 28));
    QPainterPath helmet;
    helmet.moveTo(60, 240);
    helmet.cubicTo(20, 150, 60, 30, 170, 18);
    helmet.cubicTo(270, 10, 330, 80, 330, 150);
    helmet.lineTo(300, 240);
    // Closing draws the straight bottom edge from (300, 240) back to (60, 240).
    helmet.closeSubpath();
    p.setPen(QPen(QColor(60, 30, 20), 4));
    p.setBrush(shell);
    p.drawPath(helmet);
    QPainterPath visor;
    visor.moveTo(150, 80);
    visor.cubicTo(220, 60, 300, 90, 312, 140);
    visor.cubicTo(300, 180, 220, 190, 160, 170);
    // This curve ends on the point where the path began, so the outline is complete without
    // closing it.
    visor.cubicTo(130, 140, 130, 100, 150, 80);
    QLinearGradient glass(150, 70, 310, 180);
    glass.setColorAt(0, QColor(120, 220, 140));
    glass.setColorAt(1, QColor(20, 90, 60));
    p.setPen(QPen(QColor(30, 40, 30), 4));
    p.setBrush(glass);
    p.drawPath(visor);
    p.setPen(QPen(QColor(255, 255, 255, 120), 6, Qt::SolidLine, Qt::RoundCap));
    // A half-transparent highlight from 60 to 130 degrees, over the top of the ellipse. It is
    // drawn after the visor so that the glass shows through it.
    p.drawArc(QRectF(180, 84, 110, 60), 60 * 16, 70 * 16);
    p.setPen(QPen(QColor(235, 180, 60), 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(90, 230), QPointF(120, 150));
    p.drawLine(QPointF(250, 236), QPointF(290, 196));
    return image;
}

// Draws a filled circle of radius r with its label centred in the square around it, the text r
// pixels high. The painter keeps the pen, brush and bold font set here, so whatever is drawn next
// has to set its own.
void Button(QPainter& p, QPointF c, double r, const QColor& fill, const QString& label)
{
    p.setPen(QPen(kDark, 3));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
    p.setPen(kDark);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(static_cast<int>(r));
    p.setFont(font);
    p.drawText(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), Qt::AlignCenter, label);
}

// Draws a line between two points and puts the text beside its far end, 8 pixels away. With right
// set the text starts there and runs rightwards; otherwise it ends there.
void Callout(QPainter& p, QPointF from, QPointF to, const QString& text, bool right)
{
    p.setPen(QPen(kDeepAmber, 2));
    p.drawLine(from, to);
    p.setPen(kText);
    QFont font = p.font();
    // Undoes the bold font and the label size that Button leaves on the painter.
    font.setBold(false);
    font.setPixelSize(20);
    p.setFont(font);
    // The box is 28 high and centred on the line's end. For an end at x 150 on the left side it
    // spans -78 to 142, and right alignment puts the text against 142.
    const QRectF box =
        right ? QRectF(to.x() + 8, to.y() - 14, 220, 28) : QRectF(to.x() - 228, to.y() - 14, 220, 28);
    p.drawText(box, (right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, text);
}

// A generic two-handed controller with its buttons named by what they do in game.
QImage DrawControllerLayout()
{
    QImage image = Canvas(960, 540);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The outline mirrors itself about x = 480, the middle of the canvas: 300 pairs with 660, 160
    // with 800, 230 with 730. Move a point on one side and its partner has to move too.
    body.moveTo(300, 170);
    body.cubicTo(360, 140, 600, 140, 660, 170);
    body.cubicTo(760, 190, 800, 420, 730, 430);
    body.cubicTo(680, 440, 640, 360, 600, 350);
    body.lineTo(360, 350);
    body.cubicTo(320, 360, 280, 440, 230, 430);
    body.cubicTo(160, 420, 200, 190, 300, 170);
    p.setPen(QPen(QColor(90, 100, 112), 4));
    p.setBrush(QColor(44, 50, 58));
    p.drawPath(body);
    // Shoulder buttons.
    p.setBrush(QColor(70, 78, 90));
    // These two mirror each other about x = 480 as well, and keep the outline pen set for the
    // body.
    p.drawRoundedRect(QRectF(270, 140, 110, 26), 10, 10);
    p.drawRoundedRect(QRectF(580, 140, 110, 26), 10, 10);
    // Sticks and pad.
    Button(p, QPointF(330, 240), 34, QColor(150, 156, 166), "");
    Button(p, QPointF(560, 300), 28, QColor(150, 156, 166), "");
    p.setBrush(QColor(150, 156, 166));
    p.setPen(QPen(kDark, 3));
    // Both bars are centred on (410, 289), so together they make an even cross.
    p.drawRect(QRectF(382, 280, 56, 18));
    p.drawRect(QRectF(401, 261, 18, 56));
    // Face buttons.
    Button(p, QPointF(640, 240), 26, QColor(56, 216, 111), "A");
    Button(p, QPointF(600, 272), 18, QColor(255, 91, 69), "B");
    Button(p, QPointF(680, 206), 18, kText, "X");
    Button(p, QPointF(604, 208), 18, kText, "Y");
    Button(p, QPointF(480, 230), 12, kText, "");

    // The callouts come last so that their lines lie over the body and the buttons. Their starting
    // points are fixed numbers, so moving a button means moving its callout by hand.
    Callout(p, QPointF(300, 150), QPointF(200, 80), "L: lock on", false);
    Callout(p, QPointF(660, 150), QPointF(760, 80), "R: aim / scan", true);
    Callout(p, QPointF(310, 220), QPointF(150, 200), "Move", false);
    Callout(p, QPointF(400, 300), QPointF(150, 300), "Visors", false);
    Callout(p, QPointF(480, 242), QPointF(480, 470), "Pause", true);
    Callout(p, QPointF(580, 320), QPointF(620, 470), "Beams", true);
    Callout(p, QPointF(666, 240), QPointF(800, 250), "A: fire", true);
    Callout(p, QPointF(590, 280), QPointF(800, 330), "B: jump", true);
    Callout(p, QPointF(695, 200), QPointF(800, 170), "X: morph ball", true);
    Callout(p, QPointF(604, 190), QPointF(640, 110), "Y: missile", true);
    return image;
}

// An arm cannon seen from the side, in one of two colour schemes.
QImage DrawArmCannon(const QColor& light, const QColor& dark, const QColor& glow)
{
    QImage image = Canvas(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient is fixed to the canvas, not to each shape, so the body, the barrel and the
    // bands share one run of shading from y 70 to 190.
    QLinearGradient metal(0, 70, 0, 190);
    metal.setColorAt(0, light);
    metal.setColorAt(1, dark);
    p.setPen(QPen(kDark, 4));
    p.setBrush(metal);
    p.drawRoundedRect(QRectF(24, 84, 150, 92), 30, 30);
    p.drawRoundedRect(QRectF(150, 98, 84, 64), 12, 12);
    // The bands start at x 60, 94 and 128 and stand out 8 pixels above and below the body.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(60 + i * 34, 76, 18, 108));
    QRadialGradient muzzle(QPointF(232, 130), 26);
    muzzle.setColorAt(0, QColor(255, 255, 255));
    muzzle.setColorAt(0.4, glow);
    // The outer colour is the glow itself with alpha 0, so the light fades out without shifting in
    // hue. The circle drawn has the gradient's own radius, 26, so no hard rim shows.
    muzzle.setColorAt(1, QColor(glow.red(), glow.green(), glow.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(muzzle);
    p.drawEllipse(QPointF(232, 130), 26, 26);
    return image;
}

// Icon files store numbers low byte first, whatever the machine's own order: 0x1234 becomes 34 12.
void PutU16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// The low half goes first, which with PutU16 makes all four bytes little-endian.
void PutU32(QByteArray& out, quint32 value)
{
    PutU16(out, quint16(value & 0xFFFF));
    PutU16(out, quint16(value >> 16));
}

// One picture of an icon file as a 32-bit bitmap: its header, its pixels bottom row first, then
// the mask of transparent pixels that older readers want.
QByteArray IconBitmap(const QImage& picture)
{
    // The canvas holds colours already multiplied by alpha, while the icon wants them plain. The
    // conversion also makes each pixel a QRgb, which the row casts below rely on.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    // The mask has one bit a pixel and each row is padded to a multiple of four bytes: width 16
    // gives 4 bytes, width 48 gives 8. Colour rows take four bytes a pixel and need no padding.
    const int maskRow = ((w + 31) / 32) * 4;
    QByteArray out;
    PutU32(out, 40);    // header size
    PutU32(out, quint32(w));
    PutU32(out, quint32(h * 2)); // the pixels and the mask
    PutU16(out, 1);     // planes
    PutU16(out, 32);    // bits a pixel
    PutU32(out, 0);     // no compression
    // The size of the data after the header. At 16 by 16 that is 1024 bytes of pixels and 64 of
    // mask, 1088 in all.
    PutU32(out, quint32(w * h * 4 + maskRow * h));
    for (int i = 0; i < 4; ++i)
        PutU32(out, 0); // resolution and palette
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The bytes of a pixel go out as blue, green, red, alpha, the order of a 32-bit
            // bitmap.
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    // The leftmost pixel is the top bit of its byte, so x = 10 sets 0x20 in byte 1. Only fully
    // clear pixels are marked; the soft edges stay part of the picture.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray bits(maskRow, '\0');
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
        out.append(bits);
    }
    return out;
}

// The program's icon file, with a picture for each size Windows asks for: 16 (title bars, small
// lists), 32 and 48 (the desktop, Explorer's views at most scales) as bitmaps, 256 (large views,
// high scales) as PNG.
bool SaveIcon(const QString& folder, const char* name)
{
    // All four pictures are encoded before anything is put together, because the directory at the
    // front of the file needs their sizes and offsets.
    QByteArray pictures[4];
    const int sides[4] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        const QImage image = DrawIcon(sides[i]);
        if (sides[i] < 256) {
            pictures[i] = IconBitmap(image);
        } else {
            // The buffer writes straight into the array's entry, so there is nothing to copy
            // afterwards.
            QBuffer png(&pictures[i]);
            png.open(QIODevice::WriteOnly);
            if (!image.save(&png, "PNG"))
                return false;
        }
    }
    QByteArray out;
    PutU16(out, 0); // reserved
    PutU16(out, 1); // an icon
    PutU16(out, 4);
    // Pictures start after the 6 byte header and four directory entries of 16 bytes, at 70. The
    // first takes 40 + 1088 = 1128 bytes, so the second starts at 1198. Adding a size means
    // changing the count and this sum together.
    quint32 offset = 6 + 16 * 4;
    for (int i = 0; i < 4; ++i) {
        out.append(char(sides[i] == 256 ? 0 : sides[i])); // 0 means 256
        out.append(char(sides[i] == 256 ? 0 : sides[i]));
        out.append(char(0)); // no palette
        out.append(char(0));
        PutU16(out, 1);  // planes
        PutU16(out, 32); // bits a pixel
        PutU32(out, quint32(pictures[i].size()));
        PutU32(out, offset);
        offset += quint32(pictures[i].size());
    }
    // The order has to match the directory entries, whose offsets were added up in it.
    for (const QByteArray& picture : pictures)
        out.append(picture);
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

bool Save(const QImage& image, const QString& folder, const char* name)
{
    const QString path = folder + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing text needs Qt's font system, which exists only once the application object does.
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    bool ok = Save(DrawIcon(), folder, "Halvane.png");
    // The call stands left of && so that it runs even after an earlier failure. One bad file
    // doesn't keep the others from being written, yet the exit code is still 1.
    ok = SaveIcon(folder, "Halvane.ico") && ok;
    ok = Save(DrawHelmet(), folder, "samus.png") && ok;
    ok = Save(DrawControllerLayout(), folder, "controller_layout.png") && ok;
    ok = Save(DrawArmCannon(QColor(200, 206, 214), QColor(90, 98, 110), QColor(120, 200, 255)), folder,
              "default_arm.png") &&
         ok;
    ok = Save(DrawArmCannon(QColor(240, 170, 70), QColor(150, 60, 30), QColor(255, 210, 90)), folder,
              "samus_arm.png") &&
         ok;
    return ok ? 0 : 1;
}
