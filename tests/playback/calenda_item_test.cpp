// A calendar cell painted alone into an image: which fill and which text
// colour it gets for its flags and the calendar's enabled flag.
#include "calendar_test_support.h"
#include "playback/CalendaItem.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

constexpr float kH = 60;  // height of the painted area

// The cell at (10, 10, 50, 40), bottom-left based, painted on black.
QImage paint(const CalendaItem& c, bool enabled) {
    QImage img(80, int(kH), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    c.drawBG(p, enabled, kH);
    c.drawItem(p, enabled, kH);
    return img;
}

CalendaItem cell(bool selected, bool highlight, bool header = false) {
    CalendaItem c;
    c.setItemRect({10, 10, 50, 40});
    c.setText(header ? "S" : "15");
    c.setDayOfMonth(header ? 0 : 15);
    c.setSelected(selected);
    c.setHighlight(highlight);
    c.setIsDayItem(header);
    return c;
}

QColor fillPixel(const QImage& img) { return img.pixelColor(14, int(kH) - 30); }  // left of the text

TEST(CalendaItem, FillByFlags) {
    struct Case {
        const char* name;
        bool selected, highlight, header, enabled;
        QColor fill;
    } cases[] = {
        {"selected and highlighted", true, true, false, true, QColor::fromRgbF(0.6 * 0.9, 0.6 * 0.9, 0.9 * 0.9)},
        {"highlighted", false, true, false, true, QColor::fromRgbF(0.6 * 0.8, 0.6 * 0.8, 0.6 * 0.8)},
        {"neither", false, false, false, true, Qt::black},
        {"disabled, selected", true, true, false, false, Qt::black},
        {"header, flags set", true, true, true, true, Qt::black},
    };
    for (const Case& c : cases) {
        const QColor got = fillPixel(paint(cell(c.selected, c.highlight, c.header), c.enabled));
        EXPECT_NEAR(got.red(), c.fill.red(), 2) << c.name;
        EXPECT_NEAR(got.green(), c.fill.green(), 2) << c.name;
        EXPECT_NEAR(got.blue(), c.fill.blue(), 2) << c.name;
    }
}

TEST(CalendaItem, TextColoursAndSize) {
    // Counts of text pixels by colour over the whole image.
    const auto count = [](const QImage& img, auto pred) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (pred(img.pixelColor(x, y))) ++n;
        return n;
    };
    const auto white = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
    const auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 100 && c.green() < 100; };
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 60 && c.blue() < 60; };

    const QImage selectedOn = paint(cell(true, false), true);
    const QImage selectedOff = paint(cell(true, false), false);
    const QImage plainOn = paint(cell(false, false), true);
    EXPECT_GT(count(selectedOn, blue), 10);
    EXPECT_EQ(count(selectedOn, white), 0);
    EXPECT_EQ(count(selectedOff, blue), 0);
    EXPECT_EQ(selectedOff, plainOn);  // disabled: like any other date, 11 px, white
    // Large text is larger than small text.
    EXPECT_GT(count(selectedOn, blue), count(plainOn, white));

    CalendaItem sunday = cell(false, false, true);
    sunday.setIsSunday(true);
    EXPECT_GT(count(paint(sunday, false), red), 5);
    const QImage weekday = paint(cell(false, false, true), true);
    EXPECT_EQ(count(weekday, red), 0);
    EXPECT_GT(count(weekday, [](QColor c) { return c.red() > 60 && caltest::isGreyish(c); }), 5);

    const CalendaItem fresh;
    EXPECT_EQ(fresh.Index(), (calendar::PointF{-1, -1}));
    EXPECT_EQ(count(paint(fresh, true), [](QColor c) { return c != QColor(Qt::black); }), 0);
}

}  // namespace
