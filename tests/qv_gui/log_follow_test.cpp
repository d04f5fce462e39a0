// The log views' follow rules, run as plain script: no window, no items.
#include <gtest/gtest.h>

#include <QFile>
#include <QJSEngine>
#include <cmath>
#include <limits>
#include <string>

#include "qv_gui/gui_app.h"

namespace {

class LogFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two library files as plain script: Nav.js as the object LogFollow.js imports.
    QString nav = read("ui/Nav.js");
    nav.replace(QStringLiteral(".pragma library"), QString());
    QJSValue n = js_.evaluate(QStringLiteral("var Nav = (function () {\n%1\nreturn { sat: sat }; })();").arg(nav));
    ASSERT_FALSE(n.isError()) << n.toString().toStdString();
    QString text = read("ui/widgets/LogFollow.js");
    text.replace(QStringLiteral(".pragma library"), QString());
    text.replace(QStringLiteral(".import \"../Nav.js\" as Nav"), QString());
    QJSValue r = js_.evaluate(text);
    ASSERT_FALSE(r.isError()) << r.toString().toStdString();
  }
  static QString read(const char* rel) {
    QFile f(QStringLiteral(QV_SOURCE_DIR "/") + QString::fromLatin1(rel));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << rel;
    return QString::fromUtf8(f.readAll());
  }
  double call(const char* fn, std::initializer_list<double> args) {
    QJSValueList list;
    for (double a : args) list << QJSValue(a);
    QJSValue r = js_.globalObject().property(QString::fromLatin1(fn)).call(list);
    EXPECT_FALSE(r.isError()) << r.toString().toStdString();
    return r.toNumber();
  }
  QJSEngine& js_ = engine();
  static QJSEngine& engine() {
    qv_installer::gui::test_app();
    static QJSEngine e;
    return e;
  }
};

TEST_F(LogFollow, CountsSaturateAndNeverGoNegative) {
  struct Case {
    double total, rows, dropped, lines;
  };
  const Case cases[] = {{450, 400, 50, 450}, {3, 10, 0, 10}, {0, 0, 0, 0}, {5e12, 400, 2147483647, 5e12}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("dropped", {c.total, c.rows}), c.dropped) << c.total;
    EXPECT_EQ(call("totalLines", {c.total, c.rows}), c.lines) << c.total;
  }
  EXPECT_EQ(call("sat", {std::nan("")}), 0);
  EXPECT_EQ(call("sat", {-3.7}), -3);
}

TEST_F(LogFollow, TailAndGapOfBothLooks) {
  struct Case {
    double view, rows, row_h, pad, content, tail;
  };
  // Mouse rows 18 px with 8 + 8, gamepad rows 24 px with 16 + 16.
  const Case cases[] = {{200, 50, 18, 16, 916, -716},
                        {200, 5, 18, 16, 200, 0},
                        {600, 400, 24, 32, 9632, -9032},
                        {600, 0, 24, 32, 600, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("contentHeight", {c.view, c.rows, c.row_h, c.pad}), c.content);
    EXPECT_EQ(call("toTail", {c.view, c.content}), c.tail);
    EXPECT_EQ(call("tailOffset", {0, c.view, c.content}), 0) << "not primed";
    EXPECT_EQ(call("tailGap", {c.tail, c.content, c.view}), 0);
  }
  EXPECT_TRUE(call("atTail", {4}));
  EXPECT_FALSE(call("atTail", {4.5}));
  EXPECT_FALSE(call("atTail", {std::nan("")}));
  // Short rows gather at the bottom: the newest ends 8 px above the view's bottom edge.
  EXPECT_EQ(call("rowY", {4, 5, 200, 18, 8}), 200 - 8 - 18);
  EXPECT_EQ(call("rowY", {0, 50, 916, 18, 8}), 8);
}

TEST_F(LogFollow, HoldingPlaceMovesByTheDroppedRowsWithinTheContent) {
  struct Case {
    double vy, pitch, now, seen, view, content, want;
  };
  const Case cases[] = {
      {-5000, 24, 60, 50, 600, 9632, -4760},  // ten rows of 24 px
      {-100, 18, 20, 10, 200, 7216, 0},       // stops at the top
      {-7016, 18, 10, 10, 200, 7216, -7016},  // nothing new
      {-7016, 18, 5, 10, 200, 7216, -7016},   // never below the bottom
      {-50, 18, 12, 10, 200, std::nan(""), -14},
  };
  for (const auto& c : cases) EXPECT_EQ(call("heldOffset", {c.vy, c.pitch, c.now, c.seen, c.view, c.content}), c.want);
  EXPECT_EQ(call("rowPitch", {1, 400, 200, 7216, 16}), 18);
  EXPECT_EQ(call("rowPitch", {0, 400, 200, 7216, 16}), 0);
  EXPECT_EQ(call("rowPitch", {1, 5, 200, 200, 16}), 0);
  // Appended ahead of the count (450 lines, 5 more appended, not yet counted) versus a log that
  // starts again with fewer rows.
  EXPECT_TRUE(call("aheadOfCount", {45, 50, 405, 400}));
  EXPECT_FALSE(call("aheadOfCount", {50, 50, 400, 405}));
  EXPECT_FALSE(call("aheadOfCount", {0, 50, 3, 400}));
  EXPECT_TRUE(call("hasNewer", {0, 60, 61}));
  EXPECT_FALSE(call("hasNewer", {1, 60, 61}));
  EXPECT_FALSE(call("hasNewer", {0, 61, 61}));
}

}  // namespace
