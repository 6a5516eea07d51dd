/*
 * Builds the page with the controller picture and a notice that appears only while a custom layout
 * is on. The notice follows the settings store through a reload hook, and the picture scales
 * itself to the space left.
 */
#include "tabs/scaled_image_label.h"
#include "tabs/tab_builders.h"
#include "tabs/tab_context.h"

#include "settings/settings_store.h"

#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace HalvaneLauncher {

void BuildLayoutTab(TabContext& context, QTabWidget* tabs)
{
    auto* page = new QWidget(tabs);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(context.SectionLabel(QObject::tr("Controller Layout")));

    // The picture shows the standard bindings; say so while a custom layout is on.
    auto* notice =
        new QLabel(QObject::tr("Custom layout is active. View or edit your bindings in Controller > "
                               "Customize controller layout. The picture below shows the standard layout."));
    notice->setWordWrap(true);
    notice->setObjectName(QStringLiteral("HalvaneNotice"));
    layout->addWidget(notice);
    SettingsStore* store = context.store;
    // Captures the two pointers by value, because the hook runs long after this function has
    // returned; both objects must still exist then.
    auto updateNotice = [store, notice] { notice->setVisible(store->GetBool("vr_custom_layout_enabled")); };
    context.AddReloadHook(updateNotice);
    // Sets the first state now instead of waiting for a reload.
    updateNotice();

    auto* picture = new ScaledImageLabel(page);
    picture->SetImageFile(QStringLiteral(":/controller_layout.png")); // read when the tab is first shown
    // The stretch gives the picture the page's spare height.
    layout->addWidget(picture, 1);

    tabs->addTab(page, QObject::tr("Layout"));
}

} // namespace HalvaneLauncher
