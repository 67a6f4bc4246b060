#pragma once
// Helpers shared by the settings dialogs: strings-table texts and the combo-box lists.
//
// Threads: main thread only, like the dialogs.

#include <QComboBox>
#include <QString>

#include <vector>

#include "KVDCommonTiger/StringAdditions.h"
#include "media/ComponentRegistry.h"

namespace settings_ui {

// The main bundle's text for `key`, the key itself when the table has none.
QString text(const char* key);

// Fills `box` with the named components (their subtypes as item data) and selects `current`,
// or the first item when `current` is not among them.
void fillCodes(QComboBox& box, const std::vector<const platform::media::RegisteredComponent*>& components,
               OSType current);
OSType selectedCode(const QComboBox& box);

// The common sample rates (plus `current` when it is not one of them), selecting `current`.
void fillSampleRates(QComboBox& box, double current);
// Mono and stereo (plus `current` when it is another count), selecting `current`.
void fillChannels(QComboBox& box, int current);
// Selects the item whose data equals `value`; adds "<value>" first when there is none.
void selectOrAdd(QComboBox& box, const QVariant& value, const QString& title);

}  // namespace settings_ui
