/*
 * Builds settings pages row by row and ties the rows to the store in both directions. A change by
 * the player runs from the widget's signal into the store and then to NotifyChanged; the other
 * way, Reload runs the registered hooks, and each hook puts a stored value into its widget. Rows
 * read the store in their hooks rather than while being built, so a page shows stored values only
 * after a Reload. Connections and hooks keep the context's address, and hooks keep plain widget
 * pointers too: the context must stay in place while the widgets live, and Reload must not run
 * after they are gone.
 */
#include "tabs/tab_context.h"

#include "settings/settings_schema.h"
#include "settings/settings_store.h"
#include "tabs/desktop.h"
#include "tabs/float_row.h"
#include "tabs/wheel_blocker.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace HalvaneLauncher {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::TabContext", text);
}

// Writes the entry at index into the store and notifies; a negative index writes nothing.
void StoreComboEntry(TabContext* context, QComboBox* box, const std::string& key, int index)
{
    // A combo box reports -1 when it loses its current entry, and there is no item data to store
    // then.
    if (index < 0)
        return;
    context->store->SetString(key, box->itemData(index).toString().toStdString());
    context->NotifyChanged();
}

} // namespace

Desktop& TabContext::Prompts() const
{
    return desktop ? *desktop : ActiveDesktop();
}

// The page holds a scroll area, which holds an inner widget whose layout is returned, so the rows
// a tab adds scroll when the window is too short for them.
QVBoxLayout* TabContext::AddPage(QTabWidget* tabs, const QString& title)
{
    auto* page = new QWidget(tabs);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(10, 8, 10, 8);
    pageLayout->setSpacing(8);
    auto* scroll = new QScrollArea(page);
    // Lets the inner widget follow the viewport's width, which wrapped labels need in order to
    // reflow.
    scroll->setWidgetResizable(true);
    // Created without a parent because setWidget below takes ownership of it.
    auto* inner = new QWidget;
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(12, 10, 12, 10);
    innerLayout->setSpacing(8);
    scroll->setWidget(inner);
    pageLayout->addWidget(scroll);
    tabs->addTab(page, title);
    return innerLayout;
}

QLabel* TabContext::SectionLabel(const QString& title)
{
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("HalvaneSection"));
    return label;
}

void TabContext::AddSeparator(QVBoxLayout* page)
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    page->addWidget(line); // before its own sheet, which polishes it again on every new parent
    line->setStyleSheet(QStringLiteral("color: #444955;"));
}

// Null means either that the schema has no such key or that the game uses it, so callers must test
// the result before adding it. A tag has no parent until it goes into a layout.
QLabel* TabContext::NotActiveTag(std::string_view key)
{
    const SettingDescriptor* row = FindSettingDescriptor(key);
    if (!row || row->gameUses)
        return nullptr;
    auto* tag = new QLabel(Tr("not active yet"));
    tag->setObjectName(QStringLiteral("HalvaneTag"));
    tag->setToolTip(Tr("The game saves this setting but does not use it yet."));
    return tag;
}

QCheckBox* TabContext::Check(QVBoxLayout* page, const QString& label, std::string_view key,
                             const QString& tooltip, const QString& note)
{
    auto* box = new QCheckBox(label);
    if (!tooltip.isEmpty())
        box->setToolTip(tooltip);
    // A bare box goes straight into the page. With a note or a tag it gets a row of its own, in
    // the order box, note, tag.
    QLabel* tag = NotActiveTag(key);
    if (tag || !note.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(box);
        if (!note.isEmpty()) {
            auto* noteLabel = new QLabel(note);
            noteLabel->setObjectName(QStringLiteral("HalvaneMuted"));
            noteLabel->setWordWrap(true);
            // The note's stretch factor gives it the spare width, which moves a tag to the right
            // edge. Without a note the stretch added below keeps the tag beside the box.
            row->addWidget(noteLabel, 1);
        }
        if (tag)
            row->addWidget(tag);
        if (note.isEmpty())
            row->addStretch();
        page->addLayout(row);
    } else {
        page->addWidget(box);
    }

    // The key is copied since the lambdas run long after this call, when the text behind the view
    // may be gone.
    std::string name(key);
    QObject::connect(box, &QCheckBox::toggled, box, [this, name](bool on) {
        store->SetBool(name, on);
        NotifyChanged();
    });
    AddReloadHook([this, box, name] {
        // Without the block, setChecked would emit toggled on a change and a mere reload would
        // write the store and notify. Restoring the former state keeps a block that was already in
        // force.
        const bool was = box->blockSignals(true);
        box->setChecked(store->GetBool(name));
        box->blockSignals(was);
    });
    return box;
}

// Range and step come from the schema. A key it does not list gets 0 to 1 in steps of 0.01, and a
// listed step of 0 or less also becomes 0.01.
FloatRow* TabContext::Float(QVBoxLayout* page, const QString& label, std::string_view key)
{
    const SettingDescriptor* row = FindSettingDescriptor(key);
    const double minimum = row ? static_cast<double>(row->minimum) : 0.0;
    const double maximum = row ? static_cast<double>(row->maximum) : 1.0;
    const double step = row && row->step > 0 ? static_cast<double>(row->step) : 0.01;
    std::string name(key);
    return FloatWith(
        page, label, minimum, maximum, step, [this, name] { return store->GetFloat(name); },
        [this, name](float value) { store->SetFloat(name, value); }, key);
}

// The value goes through getter and setter alone, so one row can stand for several keys; `key`
// only decides whether the tag appears.
FloatRow* TabContext::FloatWith(QVBoxLayout* page, const QString& label, double minimum, double maximum,
                                double step, std::function<float()> getter, std::function<void(float)> setter,
                                std::string_view key)
{
    QLabel* tag = NotActiveTag(key);
    auto* row = new FloatRow(
        label, minimum, maximum, step,
        [this, setter](float value) {
            setter(value);
            NotifyChanged();
        },
        tag, nullptr);
    page->addWidget(row);
    AddReloadHook([row, getter] { row->SetValue(getter()); });
    return row;
}

// Shows one bool as two choices: the first button stands for firstValue and the second for its
// opposite. With firstValue false, a stored true checks the second button.
void TabContext::RadioPair(QVBoxLayout* page, const QString& firstLabel, const QString& secondLabel,
                           std::string_view key, bool firstValue)
{
    auto* first = new QRadioButton(firstLabel);
    auto* second = new QRadioButton(secondLabel);
    // The group keeps this pair apart from other radio buttons on the same page, which Qt would
    // otherwise treat as one exclusive set. As a child of the first button it is deleted with it.
    auto* group = new QButtonGroup(first);
    group->setExclusive(true);
    group->addButton(first);
    group->addButton(second);

    auto* row = new QHBoxLayout;
    row->addWidget(first);
    row->addWidget(second);
    if (QLabel* tag = NotActiveTag(key))
        row->addWidget(tag);
    row->addStretch();
    page->addLayout(row);

    std::string name(key);
    QObject::connect(first, &QRadioButton::toggled, first, [this, name, firstValue](bool on) {
        // A switch toggles both buttons, one off and one on. Only the one turned on writes, so the
        // switch stores and notifies once.
        if (!on)
            return;
        store->SetBool(name, firstValue);
        NotifyChanged();
    });
    QObject::connect(second, &QRadioButton::toggled, second, [this, name, firstValue](bool on) {
        if (!on)
            return;
        store->SetBool(name, !firstValue);
        NotifyChanged();
    });
    AddReloadHook([this, first, second, name, firstValue] {
        // Both are blocked before either changes, because checking one unchecks the other. The
        // checked button of an exclusive group ignores setChecked(false), so the call that passes
        // true makes the switch.
        const bool firstWas = first->blockSignals(true);
        const bool secondWas = second->blockSignals(true);
        const bool value = store->GetBool(name);
        first->setChecked(value == firstValue);
        second->setChecked(value != firstValue);
        first->blockSignals(firstWas);
        second->blockSignals(secondWas);
    });
}

QComboBox* TabContext::Combo(QVBoxLayout* page, const QString& label, std::string_view key,
                             const std::vector<std::pair<QString, QString>>& entries)
{
    auto* row = new QHBoxLayout;
    auto* name = new QLabel(label);
    name->setMinimumWidth(170);
    name->setMaximumWidth(170);
    name->setWordWrap(true); // a long name takes two lines instead of being cut off
    auto* box = new QComboBox;
    for (const auto& [text, value] : entries)
        box->addItem(text, value);
    box->installEventFilter(SharedWheelBlocker());
    row->addWidget(name);
    row->addWidget(box);
    if (QLabel* tag = NotActiveTag(key))
        row->addWidget(tag);
    row->addStretch();
    page->addLayout(row);

    std::string keyName(key);
    QObject::connect(box, &QComboBox::currentIndexChanged, box,
                     [this, box, keyName](int index) { StoreComboEntry(this, box, keyName, index); });
    // When the stored value is not among the entries the box shows entry 0 without it being
    // stored; choosing entry 0 then changes no index, so the choice is taken from the activation.
    QObject::connect(box, &QComboBox::activated, box, [this, box, keyName](int index) {
        if (index < 0)
            return;
        const std::string chosen = box->itemData(index).toString().toStdString();
        // When the choice did change the index, the handler above has already stored it, and this
        // comparison prevents a second write and notification.
        if (store->GetString(keyName) != chosen)
            StoreComboEntry(this, box, keyName, index);
    });
    AddReloadHook([this, box, keyName] {
        const bool was = box->blockSignals(true);
        const int found = box->findData(QString::fromStdString(store->GetString(keyName)), Qt::UserRole,
                                        Qt::MatchExactly | Qt::MatchCaseSensitive);
        // findData gives -1 for a value that is not among the entries, and that falls back to
        // entry 0.
        box->setCurrentIndex(found > 0 ? found : 0);
        box->blockSignals(was);
    });
    return box;
}

void TabContext::AddReloadHook(std::function<void()> hook)
{
    reloadHooks.push_back(std::move(hook));
}

// Runs the hooks in the order they were added. A hook must not add another, as the vector could
// reallocate under the loop.
void TabContext::Reload()
{
    for (const auto& hook : reloadHooks)
        hook();
}

void TabContext::NotifyChanged()
{
    if (onChanged)
        onChanged();
}

} // namespace HalvaneLauncher
