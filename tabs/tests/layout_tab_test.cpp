/*
 * Checks the layout page: the notice that follows the custom layout setting, and the picture that
 * is read late. Each test builds the page itself, because the state of the store before the build
 * matters to some of them.
 */
#include "tabs/controller_layout_dialog.h"
#include "tabs/scaled_image_label.h"
#include "tabs/tab_builders.h"
#include "tabs/tests/tab_fixture.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace HalvaneLauncher::testing {
namespace {

class LayoutTab : public TabFixture
{
protected:
    // Finds the notice by object name and returns null if the page has none.
    QLabel* Notice()
    {
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->objectName() == "HalvaneNotice")
                return label;
        }
        return nullptr;
    }
};

TEST_F(LayoutTab, NoticeFollowsTheCustomLayoutSettingOnReload)
{
    store.SetBool("vr_custom_layout_enabled", true);
    BuildLayoutTab(context, tabs);
    ASSERT_NE(Notice(), nullptr);
    // Applied once while building, before any reload.
    EXPECT_FALSE(Notice()->isHidden());

    store.SetBool("vr_custom_layout_enabled", false);
    context.Reload();
    // isHidden reports an explicit hide. isVisible would be false throughout, as this test never
    // shows the window.
    EXPECT_TRUE(Notice()->isHidden());
    store.SetBool("vr_custom_layout_enabled", true);
    context.Reload();
    EXPECT_FALSE(Notice()->isHidden());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(tabs->tabText(0), "Layout");
}

TEST_F(LayoutTab, ApplyingAnEnabledCustomLayoutShowsTheNotice)
{
    BuildLayoutTab(context, tabs);
    context.Reload();
    // Starts from a hidden notice, so that its appearance later is caused by the dialog.
    ASSERT_TRUE(Notice()->isHidden());
    // Has to be set before the dialog opens; it presses Apply in place of the user and passes the
    // dialog's result on.
    desktop.onDialog = [](QDialog& dialog) {
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
        return dialog.result();
    };
    ShowControllerLayout(context);
    EXPECT_TRUE(store.GetBool("vr_custom_layout_enabled"));
    // The test does not reload after the dialog, so applying has to refresh the page itself.
    EXPECT_FALSE(Notice()->isHidden());
    EXPECT_EQ(notifications, 1);
}

TEST_F(LayoutTab, PictureIsLoadedAndFillsTheRemainingHeight)
{
    BuildLayoutTab(context, tabs);
    ScaledImageLabel* picture = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (auto* scaled = dynamic_cast<ScaledImageLabel*>(label))
            picture = scaled;
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->sourcePixmap.isNull()) << "the picture is read when the tab is first shown";
    window.show();
    // The picture's parent is the page, and making that page current in a shown window triggers
    // the read.
    tabs->setCurrentIndex(tabs->indexOf(picture->parentWidget()));
    EXPECT_FALSE(picture->sourcePixmap.isNull());
    EXPECT_FALSE(picture->pixmap().isNull());
    auto* layout = qobject_cast<QVBoxLayout*>(picture->parentWidget()->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->stretch(layout->indexOf(picture)), 1);
}

} // namespace
} // namespace HalvaneLauncher::testing
