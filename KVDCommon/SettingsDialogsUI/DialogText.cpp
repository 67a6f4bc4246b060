#include "SettingsDialogsUI/DialogText.h"

#include "foundation/Bundle.h"

namespace settings_ui {

QString text(const char* key) {
    return QString::fromStdString(platform::Bundle::mainBundle().localizedString(key, key));
}

void fillCodes(QComboBox& box, const std::vector<const platform::media::RegisteredComponent*>& components,
               OSType current) {
    box.clear();
    for (const auto* component : components)
        box.addItem(QString::fromStdString(component->name), QVariant::fromValue(component->subType));
    const int index = box.findData(QVariant::fromValue(current));
    box.setCurrentIndex(index >= 0 ? index : 0);
}

OSType selectedCode(const QComboBox& box) {
    return box.currentIndex() < 0 ? 0 : box.currentData().value<OSType>();
}

void selectOrAdd(QComboBox& box, const QVariant& value, const QString& title) {
    int index = box.findData(value);
    if (index < 0) {
        box.addItem(title, value);
        index = box.count() - 1;
    }
    box.setCurrentIndex(index);
}

void fillSampleRates(QComboBox& box, double current) {
    box.clear();
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0})
        box.addItem(QString::number(rate, 'f', 0) + " " + text("Khz"), rate);
    selectOrAdd(box, current, QString::number(current, 'f', 0) + " " + text("Khz"));
}

void fillChannels(QComboBox& box, int current) {
    box.clear();
    box.addItem(text("Mono"), 1);
    box.addItem(text("Stereo"), 2);
    selectOrAdd(box, current, QString::number(current));
}

}  // namespace settings_ui
