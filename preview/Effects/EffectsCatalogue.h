#pragma once
// The effects the application offers: the filter test (every input of a filter has an editor),
// the catalogue of admitted filters built once for the process, the catalogue entry `Effect`,
// and the filters menu grouped by category in a fixed order.
//
// Threads: the main thread only (the catalogue is built and read there).

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "imaging/CIFilter.h"

class QMenu;
class QMenuItem;

// One catalogue entry.
class Effect {
public:
    static constexpr const char* kClassName = "Effect";
    explicit Effect(const platform::imaging::CIFilter& filter);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // Not filled by the catalogue.
    const std::shared_ptr<platform::imaging::CIFilter>& filter() const { return filter_; }
    void setFilter(std::shared_ptr<platform::imaging::CIFilter> filter) { filter_ = std::move(filter); }
    std::string description() const;

private:
    std::string name_;
    std::string identifier_;
    std::shared_ptr<platform::imaging::CIFilter> filter_;
};

using EffectRef = std::shared_ptr<const Effect>;

class Effects {
public:
    static constexpr const char* kClassName = "Effects";
    Effects() = delete;

    // YES when every input with an attribute dictionary has an editor class.
    static bool canProcessFilter(const platform::imaging::CIFilter& filter);
    // Admitted filters of the categories (an empty list: every filter), in name order.
    static std::vector<EffectRef> getCIEffectsOfClasses(const std::vector<std::string>& categories);
    // The catalogue: built on the first call (the delegate makes it at start), then kept.
    static const std::vector<EffectRef>& availableSingleSourceEffects();
    // How many times the catalogue was built (once for the process).
    static int catalogueBuildCount();
};

// The 13 categories of the filters menu, in menu order.
const std::vector<std::string>& filtersMenuCategories();
// The category's display name ("CICategoryColorAdjustment" -> "Color Adjustment").
QString localizedNameForCategory(const std::string& category);
// Display-name order of two filters (case-sensitive, upper case before lower case).
bool sortFilterByDisplayName(const platform::imaging::CIFilter& a, const platform::imaging::CIFilter& b);

// Fills `menu` with one submenu per category (fixed order), each listing the admitted filters
// whose first category it is, in display-name order; empty categories are left out. Choosing
// an item calls `insert` with a fresh filter of that name.
void buildFiltersMenu(QMenu* menu, std::function<void(const std::string& filterName)> insert);
// The submenu of `menu` titled with the category's display name, or null.
QMenu* findMenuForCategory(QMenu* menu, const std::string& category);
// One filter of every compositing operation (offered to bindings; nothing calls it).
std::vector<std::shared_ptr<platform::imaging::CIFilter>> compositeOperations();
