// Paints Tarnwick's skin (background, buttons, bar images, window controls,
// icon) into the resource folder. Run by generate.sh when the skin changes;
// the program itself links the committed images. The test suite builds this
// generator too and checks that it still paints those images byte for byte
// (with fonts-liberation's Liberation Serif), so it cannot rot unnoticed.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// The shared palette of both programs' artwork.
const QColor kSlateDark(0x0f, 0x12, 0x18);
const QColor kSlate(0x1c, 0x22, 0x2d);
// The three golds are the stops of goldGradient, light at the top and dark at the bottom. Changing
// one recolours frames, rune, title and glyphs together.
const QColor kGold(0xc9, 0xa4, 0x5c);
const QColor kGoldLight(0xe8, 0xcf, 0x8f);
const QColor kGoldDark(0x7a, 0x5f, 0x2e);
const QColor kEmber(0xe0, 0x7a, 0x2f);
const QColor kEmberLight(0xf2, 0xa0, 0x44);
const QColor kSteel(0x4a, 0x50, 0x5c);

// Set once by main before the first image is saved; save() puts it in front of each file name.
QString gOutDir;

// The fill is needed because a new QImage holds undefined pixels. addNoise depends on this format:
// 32 bits a pixel, with colours already multiplied by alpha.
QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Takes the colour by value, so the palette constants stay unchanged.
QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// The size is in pixels, not points, so the screen's resolution does not change the artwork.
// Hinting is off to keep the glyph outlines in their designed shape at each size.
QFont serifFont(qreal pixelSize, int weight = QFont::Bold, qreal spacing = 0)
{
    QFont font(QStringLiteral("Liberation Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    if (spacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Fine luminance grain so flat areas do not band; fixed seed, same output
// on every run.
void addNoise(QImage& image, int strength, unsigned seed)
{
    // The standard fixes the generator's sequence for a seed, but leaves to the library how a
    // distribution turns it into numbers. Identical images therefore also depend on using the same
    // standard library.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-strength, strength);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            // The grain is drawn before the test for transparent pixels, so each pixel uses one
            // draw whatever its alpha. It is scaled by alpha: a grain of 3 at alpha 128 gives 3 *
            // 128 / 255 = 1.
            const int delta = grain(random) * alpha / 255;
            if (alpha == 0)
                continue;
            // In a premultiplied format no channel may exceed alpha. At alpha 128 a red of 128
            // plus 1 stays 128, and at alpha 255 a red of 254 plus 3 becomes 255.
            auto clampTo = [alpha](int v) { return std::clamp(v, 0, alpha); };
            // All three channels get the same delta, so the grain changes brightness and hardly
            // the hue.
            line[x] = qRgba(clampTo(qRed(line[x]) + delta), clampTo(qGreen(line[x]) + delta),
                            clampTo(qBlue(line[x]) + delta), alpha);
        }
    }
}

// The stops lie at absolute y positions, so callers pass the top and bottom of the shape they
// paint. Outside that span the end colours simply continue.
QLinearGradient goldGradient(qreal top, qreal bottom)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0.0, kGoldLight);
    gradient.setColorAt(0.45, kGold);
    gradient.setColorAt(1.0, kGoldDark);
    return gradient;
}

// Two thin gold lines, the frame motif of the skin.
void doubleFrame(QPainter& p, const QRectF& outer, qreal gap, qreal radius, qreal outerAlpha = 1.0)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setOpacity(outerAlpha);
    p.setPen(QPen(kGoldDark, 1.0));
    p.drawRoundedRect(outer, radius, radius);
    p.setPen(QPen(QBrush(goldGradient(outer.top(), outer.bottom())), 1.0));
    // The inner radius shrinks by the gap so both curves keep the same centre, and it stops at
    // zero: radius 4 with gap 3 gives 1, while the window frame's radius 0 would otherwise give
    // -3.
    p.drawRoundedRect(outer.adjusted(gap, gap, -gap, -gap), std::max<qreal>(0, radius - gap),
                      std::max<qreal>(0, radius - gap));
    p.restore();
}

// A small gold diamond, the ornament at frame corners and line ends.
void drawDiamond(QPainter& p, QPointF at, qreal halfWidth, qreal halfHeight, const QColor& edge = kGoldDark,
                 const QColor& fill = kGoldLight)
{
    QPainterPath diamond;
    diamond.moveTo(at + QPointF(0, -halfHeight));
    diamond.lineTo(at + QPointF(halfWidth, 0));
    diamond.lineTo(at + QPointF(0, halfHeight));
    diamond.lineTo(at + QPointF(-halfWidth, 0));
    diamond.closeSubpath();
    p.save();
    p.setPen(QPen(edge, 1.0));
    p.setBrush(fill);
    p.drawPath(diamond);
    p.restore();
}

// The game's mark: a stave crowned by a chevron, a diamond at its heart and
// two roots, drawn in a 100 x 100 box.
QPainterPath torvessaRune()
{
    // Each moveTo lifts the pen and begins a new stroke; only the diamond is closed. The path is
    // meant to be stroked, since a brush would also fill the areas between the open lines.
    QPainterPath path;
    path.moveTo(50, 16);
    path.lineTo(50, 86);
    path.moveTo(31, 35);
    path.lineTo(50, 16);
    path.lineTo(69, 35);
    path.moveTo(50, 39);
    path.lineTo(62, 52);
    path.lineTo(50, 65);
    path.lineTo(38, 52);
    path.closeSubpath();
    path.moveTo(50, 73);
    path.lineTo(35, 86);
    path.moveTo(50, 73);
    path.lineTo(65, 86);
    return path;
}

// The painter is scaled so that the box becomes 100 x 100 units, and the pen width scales with it.
// In the seal's 76.8 pixel box, 6 units make a stroke of about 4.6 pixels.
void drawRune(QPainter& p, const QRectF& box, qreal strokeUnits, const QBrush& brush)
{
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 100.0, box.height() / 100.0);
    QPen pen(brush, strokeUnits, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(torvessaRune());
    p.restore();
}

// The seal around the rune: two rings, tick marks and four diamonds.
void drawSeal(QPainter& p, QPointF centre, qreal radius)
{
    p.save();
    // Gradient and ellipse share the radius of 1.9 times the seal, so the glow reaches zero
    // exactly at the ellipse's edge and leaves no visible rim.
    QRadialGradient glow(centre, radius * 1.9);
    glow.setColorAt(0.0, withAlpha(kEmber, 46));
    glow.setColorAt(0.45, withAlpha(kEmber, 14));
    glow.setColorAt(1.0, withAlpha(kEmber, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius * 1.9, radius * 1.9);

    QRadialGradient disc(centre, radius);
    disc.setColorAt(0.0, QColor(0x26, 0x2d, 0x3a, 235));
    disc.setColorAt(1.0, QColor(0x10, 0x13, 0x1a, 235));
    p.setBrush(disc);
    p.drawEllipse(centre, radius, radius);

    const QLinearGradient gold = goldGradient(centre.y() - radius, centre.y() + radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(gold), 2.2));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(QBrush(gold), 1.0));
    p.drawEllipse(centre, radius - 9, radius - 9);
    p.setPen(QPen(withAlpha(kGoldDark, 200), 1.0));
    p.drawEllipse(centre, radius + 4, radius + 4);

    // The 48 ticks stand 7.5 degrees apart between the two gold rings. Every fourth is brighter
    // and 6 pixels long, from radius - 8 to radius - 2; the others measure 3 pixels.
    for (int i = 0; i < 48; ++i) {
        const qreal angle = i * M_PI * 2 / 48;
        const qreal inner = radius - (i % 4 == 0 ? 8.0 : 5.0);
        const QPointF dir(std::cos(angle), std::sin(angle));
        p.setPen(QPen(withAlpha(kGold, i % 4 == 0 ? 230 : 150), 1.0));
        p.drawLine(centre + dir * inner, centre + dir * (radius - 2));
    }
    // Starts at -90 degrees, which is the top because y grows downwards, then goes on to the
    // right, bottom and left, with the diamonds centred on the outermost ring.
    for (int i = 0; i < 4; ++i) {
        const qreal angle = i * M_PI / 2 - M_PI / 2;
        drawDiamond(p, centre + QPointF(std::cos(angle), std::sin(angle)) * (radius + 4), 5, 5);
    }
    // For the title's radius of 60 this gives (60 - 12) * 1.6 = 76.8. The box is wider than the
    // inner ring's radius, but the rune leaves margins in its box and stays inside the ring.
    const qreal runeSize = (radius - 12) * 1.6;
    const QRectF runeBox(centre.x() - runeSize / 2, centre.y() - runeSize / 2, runeSize, runeSize);
    // The shadow goes first, one unit wider and 1.5 pixels lower, so it shows as a dark edge
    // around the gold strokes.
    drawRune(p, runeBox.translated(0, 1.5), 7, QColor(0, 0, 0, 150));
    drawRune(p, runeBox, 6, QBrush(goldGradient(runeBox.top(), runeBox.bottom())));
    p.restore();
}

// One ridge line of a mountain range by midpoint displacement.
std::vector<qreal> ridge(int width, qreal base, qreal roughness, unsigned seed)
{
    // Must be a power of two: the step is halved down to 1, and only then does each midpoint fall
    // on an index and every height get filled.
    const int segments = 256;
    std::vector<qreal> heights(segments + 1, base);
    std::mt19937 random(seed);
    std::uniform_real_distribution<qreal> unit(-1.0, 1.0);
    heights[0] = base + unit(random) * roughness;
    heights[segments] = base + unit(random) * roughness;
    qreal spread = roughness;
    // Each pass sets the points halfway between those of the passes before. Step 256 sets index
    // 128 from 0 and 256, step 128 sets 64 and 192, and step 2 sets the odd ones.
    for (int step = segments; step > 1; step /= 2) {
        for (int i = 0; i < segments; i += step) {
            heights[i + step / 2] = (heights[i] + heights[i + step]) / 2 + unit(random) * spread;
        }
        // Finer detail gets smaller bumps, which makes the line look like rock rather than noise.
        // A roughness of 70 becomes 38.5, then about 21.2.
        spread *= 0.55;
    }
    // One value for each x from 0 to width inclusive, so the outline reaches the right edge of the
    // image.
    std::vector<qreal> result(width + 1);
    for (int x = 0; x <= width; ++x) {
        const qreal at = qreal(x) * segments / width;
        // At x = width the position is 256, which has no right neighbour. The limit makes i 255
        // and t 1, so the result is exactly the last height. In the middle, x = 470 of 940 gives
        // position 128 and t 0.
        const int i = std::min(int(at), segments - 1);
        const qreal t = at - i;
        result[x] = heights[i] * (1 - t) + heights[i + 1] * t;
    }
    return result;
}

// Fills from the crest down to bottom, so a range covers whatever was painted behind it. The
// heights are y values and must not be empty, as the first and smallest are read without a check.
void drawRange(QPainter& p, const std::vector<qreal>& heights, int bottom, const QColor& top, const QColor& low)
{
    QPainterPath path;
    path.moveTo(0, bottom);
    for (size_t x = 0; x < heights.size(); ++x)
        path.lineTo(qreal(x), heights[x]);
    path.lineTo(qreal(heights.size() - 1), bottom);
    path.closeSubpath();
    // Smaller y is higher up, so the minimum is the highest peak and the gradient's top colour
    // begins there.
    const qreal peak = *std::min_element(heights.begin(), heights.end());
    QLinearGradient fill(0, peak, 0, bottom);
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, low);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(path);
}

// Moonlight catching the crest of a range.
void drawRim(QPainter& p, const std::vector<qreal>& heights, const QColor& colour)
{
    // The path stays open, unlike the one in drawRange, so only the crest is stroked and no line
    // runs along the sides or the bottom.
    QPainterPath crest;
    crest.moveTo(0, heights[0]);
    for (size_t x = 1; x < heights.size(); ++x)
        crest.lineTo(qreal(x), heights[x]);
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 1.0));
    p.drawPath(crest);
    p.restore();
}

// A ruined keep on the right-hand ridge: towers with spires and lit windows.
void drawKeep(QPainter& p, qreal groundX, qreal groundY, const QColor& stone)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(stone);
    // x is the tower's left edge relative to groundX, and height is measured up from groundY. A
    // spire of 0 means a flat top with battlements.
    struct Tower { qreal x, width, height, spire; };
    const Tower towers[] = {{-46, 14, 52, 18}, {-28, 20, 82, 30}, {-6, 26, 64, 0}, {20, 16, 98, 36}, {38, 12, 44, 14}};
    for (const Tower& t : towers) {
        // The body goes 60 pixels below the ground line, so no gap opens under the keep where the
        // ridge in front slopes away.
        const QRectF body(groundX + t.x, groundY - t.height, t.width, t.height + 60);
        p.drawRect(body);
        if (t.spire > 0) {
            QPainterPath spire;
            spire.moveTo(body.left() - 2, body.top());
            spire.lineTo(body.center().x(), body.top() - t.spire);
            spire.lineTo(body.right() + 2, body.top());
            spire.closeSubpath();
            p.drawPath(spire);
        } else {
            // Battlements stand every 6 pixels. The one flat tower, 26 wide, gets five of them, at
            // offsets 0, 6, 12, 18 and 24.
            for (qreal x = body.left(); x < body.right(); x += 6)
                p.drawRect(QRectF(x, body.top() - 4, 3.5, 4));
        }
    }
    // A low wall, 20 above the ground line and 60 below it like the towers, joins them into one
    // silhouette.
    p.drawRect(QRectF(groundX - 60, groundY - 20, 120, 80));
    const QPointF windows[] = {{-19, -62}, {26, -78}, {26, -62}, {5, -40}, {-41, -36}};
    // Offsets from the ground point, with y negative for up. They belong to particular towers, so
    // moving a tower means moving its windows too.
    for (const QPointF& w : windows) {
        const QPointF at(groundX + w.x(), groundY + w.y());
        QRadialGradient halo(at, 7);
        halo.setColorAt(0, withAlpha(kEmberLight, 120));
        halo.setColorAt(1, withAlpha(kEmber, 0));
        p.setBrush(halo);
        p.drawEllipse(at, 7, 7);
        p.setBrush(withAlpha(kEmberLight, 230));
        p.drawRect(QRectF(at.x() - 1, at.y() - 2, 2, 4));
    }
    p.restore();
}

void drawDivider(QPainter& p, qreal centreX, qreal y, qreal halfWidth)
{
    p.save();
    // The sign mirrors one half to the other side. Each line starts 9 pixels from the centre,
    // which leaves room around the diamond of half-width 4.5, and fades out towards its far end.
    for (int side : {-1, 1}) {
        QLinearGradient fade(centreX, y, centreX + side * halfWidth, y);
        fade.setColorAt(0.0, kGold);
        fade.setColorAt(1.0, withAlpha(kGold, 0));
        p.setPen(QPen(QBrush(fade), 1.0));
        p.drawLine(QPointF(centreX + side * 9, y), QPointF(centreX + side * halfWidth, y));
    }
    drawDiamond(p, QPointF(centreX, y), 4.5, 4.5);
    p.restore();
}

// Draws the text as an outline path, so a gradient can fill it and the shadow is the same shape
// moved down.
void drawSpacedText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QBrush& fill,
                    const QColor& shadow, qreal shadowOffset)
{
    QPainterPath path;
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text);
    const qreal x = box.center().x() - width / 2;
    // Centres the band from ascent to descent and not the baseline itself. With an ascent of 40
    // and a descent of 10 the baseline lies 15 below the centre, so the band reaches 25 to either
    // side.
    const qreal y = box.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    path.addText(QPointF(x, y), font, text);
    p.save();
    p.setPen(Qt::NoPen);
    // A fully transparent shadow means none, which lets callers draw the fill alone.
    if (shadow.alpha() > 0) {
        p.setBrush(shadow);
        p.drawPath(path.translated(0, shadowOffset));
    }
    p.setBrush(fill);
    p.drawPath(path);
    p.restore();
}

// Night sky over the whole window: colour, the light behind the seal, a
// warm haze low down, stars.
void paintSky(QPainter& p, const QRect& area)
{
    // The gradient spans the window's fixed height of 500, whatever area is passed. This opaque
    // layer has to come first, because the two glows after it are translucent.
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0.0, QColor(0x16, 0x1b, 0x25));
    sky.setColorAt(0.45, kSlate);
    sky.setColorAt(0.7, QColor(0x1a, 0x1c, 0x22));
    sky.setColorAt(1.0, kSlateDark);
    p.fillRect(area, sky);

    // Cold light behind the seal, warm haze low on the horizon.
    QRadialGradient moon(QPointF(470, 118), 330);
    moon.setColorAt(0.0, QColor(0x4a, 0x58, 0x70, 120));
    moon.setColorAt(0.5, QColor(0x2e, 0x38, 0x4a, 50));
    moon.setColorAt(1.0, QColor(0x1c, 0x22, 0x2d, 0));
    p.fillRect(area, moon);
    QRadialGradient ember(QPointF(470, 420), 520);
    ember.setColorAt(0.0, withAlpha(kEmber, 46));
    ember.setColorAt(0.6, withAlpha(kEmber, 10));
    ember.setColorAt(1.0, withAlpha(kEmber, 0));
    p.fillRect(area, ember);

    // The fixed seed keeps the stars in place from run to run. They are painted before the ridges,
    // so a mountain can hide the lowest ones.
    std::mt19937 random(7);
    std::uniform_real_distribution<qreal> ux(10, 930), uy(12, 230), ua(20, 140);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 90; ++i) {
        const QPointF at(ux(random), uy(random));
        p.setBrush(QColor(0xd8, 0xe0, 0xf0, int(ua(random))));
        p.drawEllipse(at, 0.7, 0.7);
    }
}

// Three mountain ridges, a keep behind the middle one, haze between.
void paintRidges(QPainter& p)
{
    // The ranges are painted from far to near, with bases at 236, 272 and 318. Each is filled down
    // to 500 and so covers the foot of the one behind; the roughness falls from 70 to 55 to 26.
    const std::vector<qreal> far = ridge(940, 236, 70, 11);
    drawRange(p, far, 500, QColor(0x2a, 0x32, 0x42), QColor(0x1f, 0x25, 0x31));
    drawRim(p, far, QColor(0x8a, 0x9a, 0xb8, 60));
    QLinearGradient haze(0, 220, 0, 330);
    haze.setColorAt(0.0, QColor(0x3a, 0x44, 0x56, 0));
    haze.setColorAt(1.0, QColor(0x3a, 0x44, 0x56, 70));
    p.fillRect(QRectF(0, 220, 940, 110), haze);
    // Worked out before the keep is painted, because the keep takes its ground height from this
    // ridge at x 790. The ridge itself is painted afterwards.
    const std::vector<qreal> middle = ridge(940, 272, 55, 23);
    const QColor middleStone(0x1b, 0x21, 0x2b);
    // Behind the middle ridge, which hides its foot.
    drawKeep(p, 790, middle[790] + 14, QColor(0x13, 0x17, 0x1f));
    drawRange(p, middle, 500, middleStone, QColor(0x15, 0x19, 0x21));
    drawRim(p, middle, QColor(0x8a, 0x9a, 0xb8, 35));
    drawRange(p, ridge(940, 318, 26, 5), 500, QColor(0x12, 0x15, 0x1c), QColor(0x0e, 0x10, 0x15));
}

// The seal, the game's name and the patcher's.
void paintTitle(QPainter& p)
{
    // 470 is half the window's width, and the title, the dividers and the light behind the seal
    // are centred on it as well.
    const QPointF sealCentre(470, 112);
    drawSeal(p, sealCentre, 60);

    const QRectF titleBox(120, 188, 700, 56);
    const QFont titleFont = serifFont(50, QFont::Bold, 12);
    // This pass has a transparent fill and so leaves only the shadow. The next one has a
    // transparent shadow, which drawSpacedText skips, and lays the gold on top.
    drawSpacedText(p, titleBox.translated(0, 0), QStringLiteral("TORVESSA"), titleFont,
                   QColor(0, 0, 0, 0), QColor(0, 0, 0, 170), 3);
    drawSpacedText(p, titleBox, QStringLiteral("TORVESSA"), titleFont,
                   QBrush(goldGradient(titleBox.top() + 8, titleBox.bottom() - 6)), QColor(0, 0, 0, 0), 0);
    // At 254 the line falls between the title's box, which ends at 244, and the smaller text's
    // box, which starts at 260.
    drawDivider(p, 470, 254, 190);
    drawSpacedText(p, QRectF(120, 260, 700, 24), QStringLiteral("GAME PATCHER"), serifFont(14, QFont::Normal, 6),
                   QBrush(kGold), QColor(0, 0, 0, 160), 1.5);
}

// The lower panel that carries the bars and the start button.
void paintPanel(QPainter& p)
{
    QLinearGradient panel(0, 336, 0, 500);
    panel.setColorAt(0.0, QColor(0x0b, 0x0d, 0x12, 185));
    panel.setColorAt(1.0, QColor(0x07, 0x08, 0x0c, 215));
    p.fillRect(QRectF(0, 336, 940, 164), panel);
    // Half-pixel positions make a line of width 1 cover exactly one pixel row. On whole numbers
    // antialiasing would spread it faintly over two.
    for (qreal y : {336.5, 339.5}) {
        QLinearGradient line(0, 0, 940, 0);
        line.setColorAt(0.0, withAlpha(kGold, 0));
        // The test picks out the first of the two lines, at 336.5, and gives it the darker gold.
        line.setColorAt(0.2, y < 337 ? kGoldDark : kGold);
        line.setColorAt(0.8, y < 337 ? kGoldDark : kGold);
        line.setColorAt(1.0, withAlpha(kGold, 0));
        p.setPen(QPen(QBrush(line), 1.0));
        p.drawLine(QPointF(0, y), QPointF(940, y));
    }
    // 338 lies midway between the two lines, so the diamond sits across both.
    drawDivider(p, 470, 338, 0);
}

// Vignette, then a double gold frame with diamond corners.
void paintFrame(QPainter& p, const QRect& area)
{
    // Vignette.
    QRadialGradient vignette(QPointF(470, 250), 620);
    // The picture stays untouched up to 0.55 * 620 = 341 pixels from the centre. A corner is about
    // 532 pixels away, or 0.86 of the radius, and gets a black of alpha 103.
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 150));
    p.fillRect(area, vignette);

    // Double gold frame with diamond corners.
    doubleFrame(p, QRectF(1.5, 1.5, 937, 497), 3, 0);
    for (QPointF corner : {QPointF(5, 5), QPointF(935, 5), QPointF(5, 495), QPointF(935, 495)})
        drawDiamond(p, corner, 4, 4);
}

// The steps run from back to front, each painting over the last, at coordinates fixed for 940 x
// 500. Another window size means changing the numbers in all of them.
QImage background()
{
    QImage image = blank(940, 500);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    paintSky(p, image.rect());
    paintRidges(p);
    paintTitle(p);
    paintPanel(p);
    paintFrame(p, image.rect());
    // Painting ends before addNoise writes into the pixel rows directly. The grain comes last so
    // that it covers every layer.
    p.end();
    addNoise(image, 3, 101);
    return image;
}

// The trough of both progress bars.
QImage barBorder()
{
    // Matches the size of both bars in the form, so the style sheet shows it without scaling.
    QImage image = blank(615, 46);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(2.5, 4.5, 610, 37);
    p.setPen(Qt::NoPen);
    // A soft shadow, 2 pixels wider at the top and sides and 3 at the bottom, must lie under the
    // trough.
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(outer.adjusted(-2, -2, 2, 3), 6, 6);
    QLinearGradient trough(0, outer.top(), 0, outer.bottom());
    trough.setColorAt(0.0, QColor(0x05, 0x06, 0x09, 235));
    trough.setColorAt(1.0, QColor(0x14, 0x18, 0x20, 235));
    p.setBrush(trough);
    p.drawRoundedRect(outer, 4, 4);
    doubleFrame(p, outer, 3, 4);
    for (qreal x : {outer.left() - 0.5, outer.right() + 0.5})
        drawDiamond(p, QPointF(x, outer.center().y()), 3.5, 5);
    p.end();
    addNoise(image, 2, 202);
    return image;
}

// The filled part of the bars: dark enough ember that white text stays
// readable over it, with a bright rim on top.
QImage barChunk()
{
    QImage image = blank(615, 46);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Placed to fit barBorder: its inner gold line runs at 5.5 and 609.5 across and at 7.5 and
    // 38.5 down, so this fill stays 1.5 pixels inside it on every side. Move the two together.
    const QRectF fill(7, 9, 601, 28);
    QLinearGradient body(0, fill.top(), 0, fill.bottom());
    body.setColorAt(0.0, kEmberLight);
    body.setColorAt(0.12, QColor(0xc8, 0x62, 0x22));
    body.setColorAt(0.6, QColor(0x9c, 0x42, 0x16));
    body.setColorAt(1.0, QColor(0x6a, 0x28, 0x0c));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(fill, 2, 2);
    p.setClipRect(fill);
    p.setPen(QPen(QColor(255, 220, 170, 22), 5));
    // The slanted stripes start 40 pixels outside the fill and end 40 beyond it, so both ends are
    // striped too. The clip set above cuts off what sticks out.
    for (qreal x = fill.left() - 40; x < fill.right() + 40; x += 16)
        p.drawLine(QPointF(x, fill.bottom()), QPointF(x + 20, fill.top()));
    p.end();
    addNoise(image, 4, 303);
    return image;
}

// The order counts: startButton adds the value to its grain seed, giving 404, 405 and 406.
// Reordering would change the images' bytes.
enum class StartLook { Disabled, Normal, Hover };

// An octagonal plate: the rectangle with its corners cut at 45 degrees.
QPainterPath cutCornerPlate(const QRectF& plate, qreal cut)
{
    // The cut must not exceed half the shorter side, or the edges would cross. The button uses 10
    // on a plate 56 high.
    QPainterPath shape;
    shape.moveTo(plate.left() + cut, plate.top());
    shape.lineTo(plate.right() - cut, plate.top());
    shape.lineTo(plate.right(), plate.top() + cut);
    shape.lineTo(plate.right(), plate.bottom() - cut);
    shape.lineTo(plate.right() - cut, plate.bottom());
    shape.lineTo(plate.left() + cut, plate.bottom());
    shape.lineTo(plate.left(), plate.bottom() - cut);
    shape.lineTo(plate.left(), plate.top() + cut);
    shape.closeSubpath();
    return shape;
}

// The start button's colours in each of its looks: steel while disabled,
// ember when ready, brighter under the mouse.
struct StartColours {
    // Bound to absolute y positions, so it fits only the plate given to startColours.
    QLinearGradient body;
    // The thin inner line; it also fills the side diamonds while the button is disabled.
    QColor rim;
    // The plate's outline and the edge of the side diamonds.
    QColor frame;
    QColor text;
};

StartColours startColours(StartLook look, const QRectF& plate)
{
    StartColours c{QLinearGradient(0, plate.top(), 0, plate.bottom()), {}, {}, {}};
    switch (look) {
    case StartLook::Disabled:
        c.body.setColorAt(0.0, QColor(0x5c, 0x62, 0x6e));
        c.body.setColorAt(0.5, kSteel);
        c.body.setColorAt(1.0, QColor(0x2e, 0x32, 0x3a));
        c.rim = QColor(0x84, 0x89, 0x93);
        c.frame = QColor(0x5e, 0x63, 0x6c);
        c.text = QColor(0x9c, 0xa1, 0xab);
        break;
    case StartLook::Normal:
        c.body.setColorAt(0.0, kEmberLight);
        c.body.setColorAt(0.45, kEmber);
        c.body.setColorAt(1.0, QColor(0x8e, 0x3a, 0x12));
        c.rim = kGoldLight;
        c.frame = kGoldDark;
        c.text = Qt::white;
        break;
    case StartLook::Hover:
        c.body.setColorAt(0.0, QColor(0xff, 0xcf, 0x7a));
        c.body.setColorAt(0.45, QColor(0xf5, 0x93, 0x3c));
        c.body.setColorAt(1.0, QColor(0xb0, 0x4c, 0x18));
        c.rim = QColor(0xfb, 0xea, 0xb8);
        c.frame = kGold;
        c.text = Qt::white;
        break;
    }
    return c;
}

QImage startButton(StartLook look)
{
    // The size of the startGame button in the form. All three looks share it, so the button does
    // not jump when its look changes.
    QImage image = blank(176, 69);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The margin of 6.5 pixels is room for the hover glow, whose widest stroke of 12 reaches 6
    // pixels beyond the plate.
    const QRectF plate(6.5, 6.5, 163, 56);
    const QPainterPath shape = cutCornerPlate(plate, 10);

    if (look == StartLook::Hover) {
        // Goes from wide and faint to narrow and strong: i = 6 draws width 12 at alpha 26, i = 1
        // width 2 at alpha 86. The strokes overlap, so the light builds up towards the edge.
        for (int i = 6; i >= 1; --i) {
            p.setPen(QPen(withAlpha(kEmberLight, 26 + (6 - i) * 12), i * 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawPath(shape);
        }
    } else {
        p.setPen(QPen(QColor(0, 0, 0, 120), 4));
        p.drawPath(shape.translated(0, 1.5));
    }

    const StartColours colours = startColours(look, plate);
    const QColor& rim = colours.rim;
    const QColor& frame = colours.frame;
    const QColor& text = colours.text;
    // The plate is painted over the glow or shadow and hides the part that falls inside it.
    p.setPen(QPen(frame, 2.0));
    p.setBrush(colours.body);
    p.drawPath(shape);

    // Inner double line, then a soft sheen on the upper half.
    p.save();
    // The sheen below is a plain rectangle; without this clip it would show in the cut corners.
    p.setClipPath(shape);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(rim, 1.0));
    QTransform shrink;
    shrink.translate(plate.center().x(), plate.center().y());
    shrink.scale((plate.width() - 8) / plate.width(), (plate.height() - 8) / plate.height());
    shrink.translate(-plate.center().x(), -plate.center().y());
    p.drawPath(shrink.map(shape));
    QLinearGradient sheen(0, plate.top(), 0, plate.center().y());
    sheen.setColorAt(0.0, QColor(255, 255, 255, look == StartLook::Disabled ? 30 : 70));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(plate.left(), plate.top(), plate.width(), plate.height() / 2), sheen);
    p.restore();

    const QRectF textBox = plate.adjusted(0, 0, 0, -1);
    const QFont font = serifFont(27, QFont::Bold, 5);
    if (look == StartLook::Hover) {
        // Eight faint copies, shifted by 2 and then 1 pixel in four directions, form a halo. They
        // must come before the real text, which covers their middle.
        for (qreal r : {2.0, 1.0}) {
            for (const QPointF& d : {QPointF(r, 0), QPointF(-r, 0), QPointF(0, r), QPointF(0, -r)})
                drawSpacedText(p, textBox.translated(d), QStringLiteral("PLAY"), font, QColor(255, 240, 200, 40),
                               QColor(0, 0, 0, 0), 0);
        }
    }
    drawSpacedText(p, textBox, QStringLiteral("PLAY"), font, text,
                   look == StartLook::Disabled ? QColor(0, 0, 0, 110) : QColor(0x4a, 0x16, 0x00, 200), 2);

    // Small gold diamonds on the left and right points.
    for (qreal x : {plate.left(), plate.right()})
        drawDiamond(p, QPointF(x, plate.center().y()), 4, 5, frame, look == StartLook::Disabled ? rim : kGoldLight);
    p.end();
    // The seed differs for each look, so the three buttons do not share one grain pattern.
    addNoise(image, 2, 404 + int(look));
    return image;
}

// A round gold-rimmed medallion with a glyph, the small buttons' look.
QImage medallion(int width, int height, const std::function<void(QPainter&, QRectF)>& glyph)
{
    QImage image = blank(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side decides, and 3 pixels are left for rim and shadow. At 44 x 45 the disc
    // measures 41 and starts at 1.5 across and 2 down.
    const qreal diameter = std::min(width, height) - 3.0;
    const QRectF disc((width - diameter) / 2, (height - diameter) / 2, diameter, diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(disc.translated(0, 1.2).adjusted(-0.5, -0.5, 0.5, 0.5));
    // The light spot sits above the centre by a fifth of the diameter, which makes the disc look
    // lit from above.
    QRadialGradient inner(disc.center() - QPointF(0, diameter * 0.2), diameter * 0.7);
    inner.setColorAt(0.0, QColor(0x2c, 0x34, 0x44));
    inner.setColorAt(1.0, kSlateDark);
    p.setBrush(inner);
    p.setPen(QPen(QBrush(goldGradient(disc.top(), disc.bottom())), 2.0));
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(kGoldDark, 220), 1.0));
    p.drawEllipse(disc.adjusted(3.5, 3.5, -3.5, -3.5));
    // The glyph gets the middle 52 percent of the disc, about 21 pixels of 41. It must set its own
    // pen and brush, as those left here belong to the inner ring.
    glyph(p, disc.adjusted(diameter * 0.24, diameter * 0.24, -diameter * 0.24, -diameter * 0.24));
    p.end();
    addNoise(image, 2, 505 + width);
    return image;
}

// The gradient runs over the whole glyph box, so separate strokes of one glyph share the same
// light from top to bottom.
QPen glyphPen(const QRectF& box, qreal width = 2.0)
{
    return QPen(QBrush(goldGradient(box.top(), box.bottom())), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void chatGlyph(QPainter& p, QRectF box)
{
    QPainterPath bubble;
    // The bubble ends at three quarters of the box's height; the rest is left for the tail.
    const QRectF body(box.left(), box.top() + box.height() * 0.05, box.width(), box.height() * 0.7);
    bubble.addRoundedRect(body, 5, 5);
    QPainterPath tail;
    tail.moveTo(body.left() + body.width() * 0.25, body.bottom() - 1);
    tail.lineTo(body.left() + body.width() * 0.18, box.bottom());
    tail.lineTo(body.left() + body.width() * 0.48, body.bottom() - 1);
    // The tail begins 1 pixel inside the bubble, so the two overlap and merge into one outline
    // with no line between them.
    bubble = bubble.united(tail);
    p.setPen(glyphPen(box, 1.8));
    p.setBrush(QColor(0xc9, 0xa4, 0x5c, 40));
    p.drawPath(bubble);
    p.setPen(Qt::NoPen);
    p.setBrush(kGoldLight);
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(body.center().x() + i * body.width() * 0.25, body.center().y()), 1.7, 1.7);
}

void globeGlyph(QPainter& p, QRectF box)
{
    p.setPen(glyphPen(box, 1.6));
    p.setBrush(QColor(0xc9, 0xa4, 0x5c, 30));
    p.drawEllipse(box);
    p.setBrush(Qt::NoBrush);
    // Takes 27 percent off each side, leaving an upright ellipse 46 percent wide that reads as a
    // meridian.
    p.drawEllipse(box.adjusted(box.width() * 0.27, 0, -box.width() * 0.27, 0));
    p.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
    p.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    // The parallels lie a quarter of the height from the equator. There the circle is about 1.5
    // pixels in from the box of the 46 pixel button, so lines shortened by 2.5 end inside it.
    const qreal dy = box.height() * 0.25;
    p.drawLine(QPointF(box.left() + 2.5, box.center().y() - dy), QPointF(box.right() - 2.5, box.center().y() - dy));
    p.drawLine(QPointF(box.left() + 2.5, box.center().y() + dy), QPointF(box.right() - 2.5, box.center().y() + dy));
}

void gearGlyph(QPainter& p, QRectF box)
{
    const QPointF c = box.center();
    const qreal outer = box.width() / 2, inner = outer * 0.72;
    QPainterPath gear;
    const int teeth = 8;
    // Four points make a tooth, 11.25 degrees apart. Points 1 and 2 lie on the outer radius, 0 and
    // 3 on the inner one, which gives a flat top and sloping flanks.
    for (int i = 0; i < teeth * 4; ++i) {
        const qreal angle = i * M_PI * 2 / (teeth * 4) - M_PI / 2;
        const qreal r = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
        const QPointF at = c + QPointF(std::cos(angle), std::sin(angle)) * r;
        if (i == 0)
            gear.moveTo(at);
        else
            gear.lineTo(at);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, outer * 0.3, outer * 0.3);
    p.setPen(glyphPen(box, 1.3));
    p.setBrush(QBrush(goldGradient(box.top(), box.bottom())));
    // The hole is taken out of the shape and not painted over it, so the medallion shows through
    // the middle.
    p.drawPath(gear.subtracted(hole));
}

// The window controls: a small dark tile with a gold frame and glyph.
QImage controlTile(const std::function<void(QPainter&, QRectF)>& glyph)
{
    // The size of the two window control labels. No grain is added here, unlike on the buttons and
    // bars.
    QImage image = blank(19, 19);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(1, 1, 17, 17);
    QLinearGradient body(0, tile.top(), 0, tile.bottom());
    body.setColorAt(0.0, QColor(0x2a, 0x31, 0x3e));
    body.setColorAt(1.0, kSlateDark);
    p.setBrush(body);
    p.setPen(QPen(kGold, 1.0));
    p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // Set for the glyph, which only draws lines and relies on this pen. Its box is 7 x 7 and
    // starts at 6, 6.
    p.setPen(QPen(kGoldLight, 1.8, Qt::SolidLine, Qt::RoundCap));
    glyph(p, tile.adjusted(5, 5, -5, -5));
    p.end();
    return image;
}

// Median cut over the opaque pixels: at most `count` colours, for the
// palette images (control PNGs, 8-bit icon images).
std::vector<QRgb> medianCut(const std::vector<QRgb>& pixels, int count)
{
    struct Box { std::vector<QRgb> colours; };
    // Starts with one box of all pixels, repeats included, so frequent colours weigh more in the
    // splits and averages.
    std::vector<Box> boxes{{pixels}};
    auto channel = [](QRgb c, int i) {
        switch (i) {
        case 0: return qRed(c);
        case 1: return qGreen(c);
        case 2: return qBlue(c);
        default: return qAlpha(c);
        }
    };
    while (int(boxes.size()) < count) {
        // Looks for the box and channel with the widest spread. Since the range starts at 0 and
        // must be exceeded, a box of one repeated colour is never chosen, and a tie goes to the
        // first found.
        int best = -1, bestChannel = 0, bestRange = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].colours.size() < 2)
                continue;
            for (int ch = 0; ch < 4; ++ch) {
                int lo = 255, hi = 0;
                for (QRgb c : boxes[b].colours) {
                    lo = std::min(lo, channel(c, ch));
                    hi = std::max(hi, channel(c, ch));
                }
                if (hi - lo > bestRange) {
                    best = int(b);
                    bestChannel = ch;
                    bestRange = hi - lo;
                }
            }
        }
        // No box has two different colours left, so the palette ends up shorter than count.
        if (best < 0)
            break;
        auto& colours = boxes[best].colours;
        std::sort(colours.begin(), colours.end(),
                  [&](QRgb a, QRgb b) { return channel(a, bestChannel) < channel(b, bestChannel); });
        // Split at the middle pixel, not the middle value: 5 pixels become 2 and 3. Neither half
        // is empty, as the chosen box has at least two.
        Box upper{std::vector<QRgb>(colours.begin() + colours.size() / 2, colours.end())};
        colours.resize(colours.size() / 2);
        // This may move the boxes in memory, so the reference colours must not be used afterwards;
        // the lower half is cut to size before it.
        boxes.push_back(std::move(upper));
    }
    std::vector<QRgb> palette;
    for (const Box& box : boxes) {
        // Happens only when there were no pixels at all, and keeps the averages below from
        // dividing by zero.
        if (box.colours.empty())
            continue;
        std::array<long, 4> sum{};
        for (QRgb c : box.colours)
            for (int ch = 0; ch < 4; ++ch)
                sum[ch] += channel(c, ch);
        const long n = long(box.colours.size());
        palette.push_back(qRgba(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n), int(sum[3] / n)));
    }
    return palette;
}

int nearest(const std::vector<QRgb>& palette, QRgb colour)
{
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = qRed(palette[i]) - qRed(colour), dg = qGreen(palette[i]) - qGreen(colour),
                   db = qBlue(palette[i]) - qBlue(colour), da = qAlpha(palette[i]) - qAlpha(colour);
        // Alpha counts double, so a difference in transparency weighs more than one in colour: 3
        // off in alpha costs 18, while 4 off in red costs 16 and is taken as nearer. On a tie the
        // lower index wins.
        const long distance = dr * dr + dg * dg + db * db + 2 * da * da;
        if (bestDistance < 0 || distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
        }
    }
    return best;
}

// An 8-bit palette image. With keepAlpha the palette carries alpha (a PNG
// with a transparency chunk); without, fully transparent pixels map to index
// 0 and the caller masks them.
QImage toPalette(const QImage& source, bool keepAlpha)
{
    // Undoes the multiplication by alpha, so the palette is built from true colours and
    // half-transparent edges do not count as darker ones.
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRgb> pixels;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            QRgb c = argb.pixel(x, y);
            // An icon pixel is either there or not: alpha 127 becomes fully clear and 128 fully
            // opaque.
            if (!keepAlpha)
                c = qAlpha(c) < 128 ? qRgba(0, 0, 0, 0) : qRgba(qRed(c), qGreen(c), qBlue(c), 255);
            if (qAlpha(c) > 0)
                pixels.push_back(c);
        }
    // Index 0 is kept for transparency, which leaves 255 of the 256 entries for medianCut.
    std::vector<QRgb> palette{qRgba(0, 0, 0, 0)};
    for (QRgb c : medianCut(pixels, 255))
        palette.push_back(c);
    QImage indexed(argb.size(), QImage::Format_Indexed8);
    QVector<QRgb> table(palette.begin(), palette.end());
    indexed.setColorTable(table);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            QRgb c = argb.pixel(x, y);
            // The same rounding as in the first pass, so each pixel is looked up as the colour
            // that went into the palette.
            if (!keepAlpha)
                c = qAlpha(c) < 128 ? qRgba(0, 0, 0, 0) : qRgba(qRed(c), qGreen(c), qBlue(c), 255);
            indexed.setPixel(x, y, qAlpha(c) == 0 ? 0 : uint(nearest(palette, c)));
        }
    return indexed;
}

QImage iconImage(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, size - 1, size - 1);
    // A sixth of the size keeps the corners in proportion: 48 gives a radius of 8.
    const qreal radius = size / 6.0;
    QLinearGradient body(0, 0, 0, size);
    body.setColorAt(0.0, QColor(0x2c, 0x34, 0x44));
    body.setColorAt(1.0, kSlateDark);
    p.setBrush(body);
    p.setPen(QPen(kGold, size >= 32 ? 1.5 : 1.0));
    p.drawRoundedRect(tile, radius, radius);
    if (size >= 32) {
        p.setPen(QPen(kGoldDark, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(3, 3, -3, -3), radius - 2, radius - 2);
    }
    const qreal margin = size >= 32 ? size * 0.14 : 1.0;
    const QRectF runeBox = tile.adjusted(margin, margin, -margin, -margin);
    // Small icons need a heavier rune. At 16 pixels its box measures 13, so 13 units make a stroke
    // of about 1.7 pixels where 9 would make 1.2. The inner frame is left out there too.
    drawRune(p, runeBox, size >= 32 ? 9 : 13, QBrush(goldGradient(runeBox.top(), runeBox.bottom())));
    p.end();
    return image;
}

// Windows icon with 8-bit palette images (BMP with an AND mask per image).
bool writeIco(const QString& path, const std::vector<QImage>& images)
{
    // Kept apart because the format wants all directory entries before the first image, while each
    // entry needs the size of its image. They are joined when written.
    QByteArray directory, data;
    auto put16 = [](QByteArray& out, quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    auto put32 = [](QByteArray& out, quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    // The icon header: a reserved zero, type 1 for icons and the number of images.
    put16(directory, 0);
    put16(directory, 1);
    put16(directory, quint16(images.size()));
    // The first image follows the 6-byte header and 16 bytes for each directory entry, so with
    // three images it starts at 54.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const QImage& source : images) {
        const QImage indexed = toPalette(source, false);
        const int w = indexed.width(), h = indexed.height();
        QByteArray bmp;
        put32(bmp, 40);
        put32(bmp, quint32(w));
        // An icon's bitmap header counts the colour rows and the mask rows together, hence twice
        // the height.
        put32(bmp, quint32(h * 2));
        put16(bmp, 1);
        put16(bmp, 8);
        put32(bmp, 0);
        put32(bmp, 0);
        put32(bmp, 0);
        put32(bmp, 0);
        put32(bmp, 256);
        put32(bmp, 0);
        // Writes 256 entries, as the header says, even when the palette is shorter; the rest are
        // black. The order is blue, green, red and a zero byte.
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < indexed.colorCount() ? indexed.color(i) : 0;
            bmp.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append(char(0));
        }
        // Bitmap rows are padded to a multiple of 4 bytes: 18 pixels would take 20, while 16, 32
        // and 48 need no padding.
        const int xorStride = (w + 3) / 4 * 4;
        // Bitmap rows are stored from the bottom up, and the mask rows below follow the same
        // order.
        for (int y = h - 1; y >= 0; --y) {
            QByteArray row(xorStride, 0);
            for (int x = 0; x < w; ++x)
                row[x] = char(indexed.pixelIndex(x, y));
            bmp.append(row);
        }
        // The mask has one bit a pixel, padded to 32 bits: 4 bytes a row for widths 16 and 32, and
        // 8 for 48.
        const int andStride = ((w + 31) / 32) * 4;
        for (int y = h - 1; y >= 0; --y) {
            QByteArray row(andStride, 0);
            // A set bit marks a transparent pixel, and the highest bit is the leftmost. Pixel 10
            // lands in byte 1 as 0x80 >> 2 = 0x20.
            for (int x = 0; x < w; ++x)
                if (indexed.pixelIndex(x, y) == 0)
                    row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            bmp.append(row);
        }
        // Width and height have one byte each, so 256 does not fit and the format writes it as 0.
        directory.append(char(w == 256 ? 0 : w)).append(char(h == 256 ? 0 : h)).append(char(0)).append(char(0));
        put16(directory, 1);
        put16(directory, 8);
        put32(directory, quint32(bmp.size()));
        put32(directory, offset);
        // The next image starts where this one ends. A 16 pixel image takes 40 + 1024 + 256 + 64 =
        // 1384 bytes, so the second starts at 1438.
        offset += quint32(bmp.size());
        data.append(bmp);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A partial write counts as a failure as well.
    return file.write(directory + data) == directory.size() + data.size();
}

// Prints a line in either case, so a failed run shows which images are missing.
bool save(const QImage& image, const char* name)
{
    const QString path = gOutDir + QLatin1Char('/') + QLatin1String(name);
    const bool ok = image.save(path, "PNG");
    std::printf("%s %s %dx%d\n", ok ? "wrote" : "FAILED", name, image.width(), image.height());
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to exist before anything is painted, because Qt's fonts need a running application
    // object.
    QGuiApplication app(argc, argv);
    // Checked after the application object is made, as Qt takes its own options, such as
    // -platform, out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: ArtGenerator OUTPUT_FOLDER\n");
        return 2;
    }
    gOutDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(gOutDir);

    bool ok = true;
    // &= still evaluates its right side when ok is false, so one failed image does not stop the
    // others from being painted.
    ok &= save(background(), "background.png");
    ok &= save(startButton(StartLook::Disabled), "start-disabled.png");
    ok &= save(startButton(StartLook::Normal), "start-button.png");
    ok &= save(startButton(StartLook::Hover), "start-button-hover.png");
    // The sizes are those of startConfig, DiscordStart and OffersStart in the form, where nothing
    // scales the widgets to fit.
    ok &= save(medallion(44, 45, gearGlyph), "config_button.png");
    ok &= save(medallion(47, 47, chatGlyph), "buton_discord.png");
    ok &= save(medallion(46, 46, globeGlyph), "buton_oferte.png");
    ok &= save(barBorder(), "border.png");
    ok &= save(barChunk(), "chunk.png");
    // The two window controls are stored as palette images with alpha, so their rounded corners
    // stay smooth.
    ok &= save(toPalette(controlTile([](QPainter& p, QRectF box) {
                   p.drawLine(QPointF(box.left(), box.bottom() - 1), QPointF(box.right(), box.bottom() - 1));
               }), true),
               "minimize_button.png");
    ok &= save(toPalette(controlTile([](QPainter& p, QRectF box) {
                   p.drawLine(box.topLeft(), box.bottomRight());
                   p.drawLine(box.topRight(), box.bottomLeft());
               }), true),
               "close_button.png");
    const bool icoOk = writeIco(gOutDir + QStringLiteral("/patcher.ico"), {iconImage(16), iconImage(32), iconImage(48)});
    std::printf("%s patcher.ico 16, 32, 48\n", icoOk ? "wrote" : "FAILED");
    // Zero only when every image and the icon were written, so a calling script can stop on
    // failure; a wrong call returns 2.
    return ok && icoOk ? 0 : 1;
}
