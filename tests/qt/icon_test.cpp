// The program's icon: from the icon theme when the system has it there, else the one built in.
#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QStringList>

#include "Unit1.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::TempFolder;

// Points the icon theme lookup at `folder` for the life of the object.
class IconThemeIn {
 public:
  explicit IconThemeIn(const std::string& folder)
      : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
    QIcon::setThemeSearchPaths({QString::fromStdString(folder)});
    QIcon::setThemeName("hicolor");
  }
  ~IconThemeIn() {
    QIcon::setThemeSearchPaths(paths_);
    QIcon::setThemeName(name_);
  }

 private:
  QStringList paths_;
  QString name_;
};

TEST(ProgramIcon, IsBuiltInWhenTheThemeHasNone) {
  TempFolder themes;
  const IconThemeIn theme(themes.path());
  const QIcon icon = ProgramIcon();
  EXPECT_EQ(icon.name(), "");  // not the theme's
  for (const int size : {16, 32, 256}) {
    const QImage image = icon.pixmap(size, size).toImage();
    ASSERT_FALSE(image.isNull()) << size;
    EXPECT_EQ(image.width(), size);
    // The envelope's outline is drawn: not a blank picture.
    EXPECT_GT(qAlpha(image.pixel(size / 2, size / 4 + size / 16)), 0) << size;
  }
}

TEST(ProgramIcon, ComesFromTheIconThemeWhenItHasOne) {
  TempFolder themes;
  std::filesystem::create_directories(themes.PathOf("hicolor/scalable/apps"));
  themes.Write("hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
               "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  themes.Write("hicolor/scalable/apps/emldatefix.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
               "<rect width=\"64\" height=\"64\" fill=\"#00ff00\"/></svg>");
  const IconThemeIn theme(themes.path());
  const QIcon icon = ProgramIcon();
  EXPECT_EQ(icon.name(), "emldatefix");
  EXPECT_EQ(QColor(icon.pixmap(32, 32).toImage().pixel(1, 1)), QColor(0, 255, 0));
}

}  // namespace
}  // namespace emldatefix
