/*
 * Turns the filters known to the filter engine into what the application can offer: a list of
 * Effect entries and a menu grouped by category. Both register the built-in filters first, then
 * make each named filter and keep those canProcessFilter admits. The list is built on first use
 * and held in static storage without a lock, so it relies on a single thread. The menu finds its
 * submenus again by their displayed titles, so two menu categories must not share a title.
 */
#include "Effects/EffectsCatalogue.h"

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <map>

#include "Effects/EffectParameter.h"
#include "KVDCommonTiger/Logging.h"
#include "Widgets/ButtonWithMenu.h"

using platform::Value;
using platform::imaging::CIFilter;
namespace img = platform::imaging;

namespace {
std::vector<EffectRef>* catalogue = nullptr;  // the process's catalogue, made once
int buildCount = 0;

// A value that is not a string gives an empty text, so callers need no type test of their own.
std::string attributeText(const Value& attributes, const char* key) {
    const Value& value = attributes[key];
    return value.isString() ? value.stringValue() : std::string();
}

// Fetches the attributes anew on each call, and sortFilterByDisplayName calls it twice per
// comparison.
std::string displayNameOf(const CIFilter& filter) {
    return attributeText(Value(filter.attributes()), img::kCIAttributeFilterDisplayName);
}
}  // namespace

// Copies two texts and keeps no hold on the filter: filter_ stays null until setFilter is called.
Effect::Effect(const CIFilter& filter) {
    const Value attributes(filter.attributes());
    identifier_ = attributeText(attributes, img::kCIAttributeFilterName);
    name_ = attributeText(attributes, img::kCIAttributeFilterDisplayName);
}

std::string Effect::description() const {
    return platform::format("%@ (%@)", name_, identifier_);
}

// One described input without an editor class rejects the whole filter. A filter with no inputs
// passes, as nothing in the loop can refuse it.
bool Effects::canProcessFilter(const CIFilter& filter) {
    const Value attributes(filter.attributes());
    for (const auto& key : filter.inputKeys()) {
        const Value& metadata = attributes[key];
        // An input without an attribute dictionary is passed over and does not count against the
        // filter.
        if (!metadata.isDictionary()) continue;
        if (EffectParameter::classForMetaData(metadata.dictionaryValue()).empty()) {
            logMessage(kClassName, kLoggingDebug, "We cannot support attribute %@ of type %@ on %@",
                       attributeText(metadata, img::kCIAttributeClass), attributeText(metadata, img::kCIAttributeType),
                       key);
            return false;
        }
    }
    return true;
}

// Each filter is made only to be tested and read; the Effect keeps its texts, and the filter is
// dropped at the end of the turn. A name that yields no filter is logged and skipped like a
// rejected one.
std::vector<EffectRef> Effects::getCIEffectsOfClasses(const std::vector<std::string>& categories) {
    img::registerBuiltinFilters();
    std::vector<EffectRef> effects;
    for (const auto& name : CIFilter::filterNamesInCategories(categories)) {
        const auto filter = CIFilter::filterWithName(name);
        if (filter && canProcessFilter(*filter)) {
            effects.push_back(std::make_shared<Effect>(*filter));
        } else {
            logMessage(kClassName, kLoggingDebug, "Skipped %@, cannot display the UI for it", name);
        }
    }
    return effects;
}

// The static local gives the list a lifetime as long as the process, so the returned reference
// stays valid. If the build throws, catalogue is still null and the next call tries again.
const std::vector<EffectRef>& Effects::availableSingleSourceEffects() {
    if (!catalogue) {
        static std::vector<EffectRef> built = getCIEffectsOfClasses({});
        catalogue = &built;
        ++buildCount;
    }
    return *catalogue;
}

int Effects::catalogueBuildCount() {
    return buildCount;
}

// This order fixes the order of the submenus, and the list also decides membership: a filter whose
// first category is missing here gets no menu item.
const std::vector<std::string>& filtersMenuCategories() {
    static const std::vector<std::string> order = {img::kCICategoryColorAdjustment,
                                                   img::kCICategoryColorEffect,
                                                   img::kCICategorySharpen,
                                                   img::kCICategoryBlur,
                                                   img::kCICategoryHalftoneEffect,
                                                   img::kCICategoryDistortionEffect,
                                                   img::kCICategoryStylize,
                                                   img::kCICategoryTileEffect,
                                                   img::kCICategoryGeometryAdjustment,
                                                   img::kCICategoryCompositeOperation,
                                                   img::kCICategoryGradient,
                                                   img::kCICategoryGenerator,
                                                   img::kCICategoryBuiltIn};
    return order;
}

QString localizedNameForCategory(const std::string& category) {
    static const std::map<std::string, const char*, std::less<>> names = {
        {img::kCICategoryColorAdjustment, "Color Adjustment"},
        {img::kCICategoryColorEffect, "Color Effect"},
        {img::kCICategorySharpen, "Sharpen"},
        {img::kCICategoryBlur, "Blur"},
        {img::kCICategoryHalftoneEffect, "Halftone Effect"},
        {img::kCICategoryDistortionEffect, "Distortion Effect"},
        {img::kCICategoryStylize, "Stylize"},
        {img::kCICategoryTileEffect, "Tile Effect"},
        {img::kCICategoryGeometryAdjustment, "Geometry Adjustment"},
        {img::kCICategoryCompositeOperation, "Composite Operation"},
        {img::kCICategoryGradient, "Gradient"},
        {img::kCICategoryGenerator, "Generator"},
        {img::kCICategoryBuiltIn, "Built-In"},
        {img::kCICategoryTransition, "Transition"},
        {img::kCICategoryReduction, "Reduction"},
        {img::kCICategoryVideo, "Video"},
        {img::kCICategoryStillImage, "Still Image"},
        {img::kCICategoryInterlaced, "Interlaced"},
        {img::kCICategoryNonSquarePixels, "Non-Square Pixels"},
        {img::kCICategoryHighDynamicRange, "High Dynamic Range"}};
    const auto found = names.find(category);
    if (found != names.end()) return QString::fromUtf8(found->second);
    QString text = QString::fromStdString(category);
    // An unlisted category loses its 10-character prefix, so "CICategoryPaint" would show as
    // "Paint"; a name without the prefix is shown unchanged.
    if (text.startsWith(QStringLiteral("CICategory"))) text = text.mid(10);
    return text;
}

bool sortFilterByDisplayName(const CIFilter& a, const CIFilter& b) {
    // Byte order of UTF-8 text: upper case before lower case, as a case-sensitive compare.
    return displayNameOf(a) < displayNameOf(b);
}

// Compares displayed titles, not category identifiers, and looks only at the direct submenus of
// the menu.
QMenu* findMenuForCategory(QMenu* menu, const std::string& category) {
    const QString title = localizedNameForCategory(category);
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->menu()->title() == title) return action->menu();
    }
    return nullptr;
}

// Works in passes: make every submenu in fixed order, file the filters by category, fill the
// submenus, then drop the empty ones. The submenus must exist before filling, because
// findMenuForCategory looks them up.
void buildFiltersMenu(QMenu* menu, std::function<void(const std::string&)> insert) {
    img::registerBuiltinFilters();
    const QFont font = smallMenuFont();
    for (const auto& category : filtersMenuCategories()) {
        auto* submenu = new QMenu(localizedNameForCategory(category), menu);  // owned by the menu
        submenu->setFont(font);
        submenu->menuAction()->setFont(font);
        menu->addMenu(submenu);
    }
    std::map<std::string, std::vector<std::shared_ptr<CIFilter>>> filed;
    for (const auto& name : CIFilter::filterNamesInCategories({})) {
        auto filter = CIFilter::filterWithName(name);
        if (!filter || !Effects::canProcessFilter(*filter)) continue;
        // Copied into a Value of its own, since the temporary holding the attributes is gone after
        // this statement.
        const Value categories = Value(filter->attributes())[img::kCIAttributeFilterCategories];
        // Only the first category counts, so a filter in both Blur and Built-In, in that order, is
        // listed once, under Blur.
        if (!categories.isArray() || categories.arrayValue().empty() || !categories.arrayValue().front().isString())
            continue;
        filed[categories.arrayValue().front().stringValue()].push_back(std::move(filter));
    }
    // All items share this one callable through the pointer their lambdas capture, so it lives as
    // long as any of them.
    auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(insert));
    for (auto& [category, filters] : filed) {
        QMenu* submenu = findMenuForCategory(menu, category);
        if (!submenu) continue;  // not one of the menu's categories
        std::sort(filters.begin(), filters.end(),
                  [](const auto& a, const auto& b) { return sortFilterByDisplayName(*a, *b); });
        // Each item goes in at the top, so the walk runs backwards: for A, B, C it inserts C, then
        // B, then A, and the menu reads A, B, C. In an empty submenu value(0) is null and the item
        // is appended.
        for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
            auto* item = new QAction(QString::fromStdString(displayNameOf(**it)), submenu);
            item->setFont(font);
            item->setData(QString::fromStdString((*it)->name()));
            QObject::connect(item, &QAction::triggered, submenu, [shared, name = (*it)->name()] { (*shared)(name); });
            submenu->insertAction(submenu->actions().value(0), item);
        }
    }
    // The loop runs over a copy of the action list, so deleting a submenu does not disturb it.
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->menu()->actions().isEmpty()) {
            delete action->menu();  // a child of the menu; its item goes with it
        }
    }
}

// Does not apply canProcessFilter, so the result may hold filters that the menu and the catalogue
// leave out.
std::vector<std::shared_ptr<CIFilter>> compositeOperations() {
    img::registerBuiltinFilters();
    std::vector<std::shared_ptr<CIFilter>> filters;
    for (const auto& name : CIFilter::filterNamesInCategories({img::kCICategoryCompositeOperation})) {
        if (auto filter = CIFilter::filterWithName(name)) filters.push_back(std::move(filter));
    }
    return filters;
}
