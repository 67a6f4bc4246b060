/*
 * Builds preference controls bound directly to user defaults and exports one pane class from a
 * module. The macro's entry function registers the module's builder once; the builder calls
 * beginPane for the form and the parent widget, then adds one control for each row. A control
 * reads the value it shows while it is being built, so a change made elsewhere does not reach a
 * pane that is already open. The key doubles as the widget's object name, and the handlers keep
 * its bare pointer, so a key must outlive its control, as a string literal does.
 */
#pragma once
// Controls of the preference panes that edit one user default each: the control shows the
// value the defaults answer (the user's, else the registered one) and writes the user's value
// on every edit. Compiled into each pane module.
//
// Threads: the main thread only.

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "Preferences/GenericPreferencesPaneController.h"
#include "Preferences/PaneModule.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "ui/Prompts.h"
#include "ui/WindowBuilder.h"

namespace pane_controls {

inline platform::UserDefaults& defaults() {
    return platform::UserDefaults::standardUserDefaults();
}

// `whenAbsent`: what a key that is neither stored nor registered means to its reader.
inline QCheckBox* checkBox(const char* key, const QString& title, QWidget* parent, bool whenAbsent = false) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(QString::fromLatin1(key));
    // The null test separates an absent key from a stored false. With whenAbsent true, an absent
    // key checks the box, while a stored false is not null and leaves it unchecked.
    box->setChecked(defaults().objectForKey(key).isNull() ? whenAbsent : defaults().boolForKey(key));
    // Connected after setChecked, so building the pane does not write a registered value back as
    // the user's own. The other controls here keep the same order.
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { defaults().setObject(platform::Value(on), key); });
    return box;
}

inline QSpinBox* spinBox(const char* key, int minimum, int maximum, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(key));
    // The range has to precede the value, because a QSpinBox clamps to its current range, 0 to 99
    // at first. With a range of 1 to 32 a stored 0 then shows as 1, and the default itself stays 0
    // until the user edits the box.
    spin->setRange(minimum, maximum);
    spin->setValue(static_cast<int>(defaults().integerForKey(key)));
    QObject::connect(spin, &QSpinBox::valueChanged, spin,
                     [key](int value) { defaults().setObject(platform::Value(value), key); });
    return spin;
}

inline QComboBox* choice(const char* key, const QStringList& titles, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(key));
    combo->addItems(titles);
    // The default holds the index, not the title. A number past the last title leaves the box with
    // no item selected.
    combo->setCurrentIndex(static_cast<int>(defaults().integerForKey(key)));
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                     [key](int index) { defaults().setObject(platform::Value(index), key); });
    return combo;
}

inline QLineEdit* textField(const char* key, const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(key));
    field->setText(QString::fromStdString(defaults().stringForKey(key)));
    field->setPlaceholderText(placeholder);
    // editingFinished comes on Return or when the field loses focus, so a half-typed text is not
    // stored at each key press.
    QObject::connect(field, &QLineEdit::editingFinished, field, [key, field] {
        const std::string text = field->text().trimmed().toStdString();
        // Blank text removes the user's value instead of storing an empty one, so a registered
        // value applies again. The field stays blank until the pane is next built.
        if (text.empty()) {
            defaults().removeObjectForKey(key);
        } else {
            defaults().setObject(platform::Value(text), key);
        }
    });
    return field;
}

// A folder's path with a "Choose…" button that asks with an open panel for folders.
inline QWidget* folderField(const char* key, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* path = new QLabel(QString::fromStdString(defaults().stringForKey(key)), row);
    path->setObjectName(QString::fromLatin1(key));
    // Without this the label would guess the format, and a folder name that looks like markup
    // would be rendered instead of shown as written.
    path->setTextFormat(Qt::PlainText);
    path->setMinimumWidth(220);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), row);
    QObject::connect(choose, &QPushButton::clicked, row, [key, path, row] {
        platform::ui::OpenPanelRequest request;
        request.title = "Choose a Folder";
        request.directory = defaults().stringForKey(key);
        request.canChooseDirectories = true;
        request.canChooseFiles = false;
        const auto chosen = platform::ui::prompts().runOpenPanel(request, row->window());
        // A cancelled panel or an empty answer leaves both the default and the label as they were.
        if (!chosen || chosen->empty()) return;
        defaults().setObject(platform::Value(chosen->front()), key);
        path->setText(QString::fromStdString(chosen->front()));
    });
    layout->addWidget(path, 1);
    layout->addWidget(choose);
    return row;
}

// A colour swatch that opens the colour dialog; the colour is stored as an archived NSColor.
inline QPushButton* colorField(const char* key, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setFixedSize(54, 22);
    // The colour is kept in the button's "color" property as well as in the style sheet, so the
    // click handler can open the dialog on the colour last shown.
    const auto show = [button](const QColor& color) {
        button->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #777;").arg(color.name()));
        button->setProperty("color", color);
    };
    QColor current(Qt::black);
    const platform::Value data = defaults().objectForKey(key);
    // Absent, empty or non-data values leave current black, as does an archive whose root is no
    // ArchivedColor.
    if (data.isData() && !data.dataValue().empty()) {
        try {
            platform::registerFoundationArchivableClasses();
            const platform::Value colour =
                platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {"NSColor"});
            if (const auto c = colour.objectAs<platform::ArchivedColor>())
                current = QColor::fromRgbF(c->red(), c->green(), c->blue());
        } catch (const platform::Exception&) {
            // An unreadable colour shows as the default black.
        }
    }
    show(current);
    QObject::connect(button, &QPushButton::clicked, button, [key, button, show] {
        const QColor chosen = QColorDialog::getColor(button->property("color").value<QColor>(), button->window());
        // A cancelled colour dialog answers an invalid colour, and nothing is stored then.
        if (!chosen.isValid()) return;
        const auto colour = std::make_shared<platform::ArchivedColor>(static_cast<float>(chosen.redF()),
                                                                      static_cast<float>(chosen.greenF()),
                                                                      static_cast<float>(chosen.blueF()), 1.0f);
        defaults().setObject(
            platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(colour))), key);
        show(chosen);
    });
    return button;
}

// The pane's view: a form with a margin, made top-level and connected as "prefsView".
inline QFormLayout* beginPane(platform::ui::LoadedWindow& loaded, const char* name, QWidget*& view) {
    // The window takes ownership of the widget; top, view and the form's parent are borrowed
    // pointers to it.
    auto* top = loaded.addTopLevel(std::make_unique<QWidget>());
    top->setObjectName(QString::fromLatin1(name));
    auto* form = new QFormLayout(top);
    form->setContentsMargins(20, 16, 20, 16);
    form->setLabelAlignment(Qt::AlignRight);
    loaded.setOutlet("prefsView", top);
    view = top;
    return form;
}

}  // namespace pane_controls

// The module's entry for one pane class with one interface builder.
#define PELLUX_PREFERENCE_PANE(ClassName, NibName, Builder)                                                           \
    class ClassName final : public GenericPreferencesPaneController {};                                               \
    extern "C" __attribute__((visibility("default"))) const PelluxPaneClass* PelluxPaneClassNamed(const char* name) { \
        static const bool registered = [] {                                                                           \
            platform::ui::registerWindowBuilder(NibName, Builder);                                                    \
            return true;                                                                                              \
        }();                                                                                                          \
        (void)registered;                                                                                             \
        static const PelluxPaneClass entry{#ClassName,                                                                \
                                           [] { return std::unique_ptr<QObject>(std::make_unique<ClassName>()); }};   \
        return std::string_view(name) == #ClassName ? &entry : nullptr;                                               \
    }
