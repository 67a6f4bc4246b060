#include "foundation/KeyValueObserving.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/Exception.h"

using platform::KeyValueChange;
using platform::KeyValueObservable;
using platform::Value;

namespace {

// A small model object: plain keys, an object-valued key and a dependent key.
class Person : public platform::Object, public KeyValueObservable {
public:
    explicit Person(std::string first = "", std::string last = "") : first_(std::move(first)), last_(std::move(last)) {
        addDependentKey("fullName", {"firstName", "lastName"});
        addDependentKey("friendName", {"friend.firstName"});
    }
    std::string className() const override { return "Person"; }

    Value valueForKey(std::string_view key) const override {
        if (key == "firstName") return first_;
        if (key == "lastName") return last_;
        if (key == "fullName") return first_ + " " + last_;
        if (key == "friend") return friend_;
        if (key == "friendName") return valueForKeyPath("friend.firstName");
        if (key == "tags") return tags_;
        return KeyValueObservable::valueForKey(key);
    }

    void setValueForKey(const Value& value, std::string_view key) override {
        if (key == "firstName") return changeValueForKey(key, [&] { first_ = value.stringValue(); });
        if (key == "lastName") return changeValueForKey(key, [&] { last_ = value.stringValue(); });
        if (key == "friend") return changeValueForKey(key, [&] { friend_ = value.objectAs<Person>(); });
        KeyValueObservable::setValueForKey(value, key);
    }

    void setTags(Value::Array tags) { tags_ = std::move(tags); }

private:
    std::string first_, last_;
    std::shared_ptr<Person> friend_;
    Value::Array tags_;
};

struct Recorder {
    KeyValueObservable::Observer observer() {
        return [this](const KeyValueChange& c) {
            changes.push_back(c.keyPath + ": " + c.oldValue.description() + " -> " + c.newValue.description());
        };
    }
    std::vector<std::string> changes;
};

TEST(KeyValueCoding, KeyPathsFollowObjectsDictionariesAndArrays) {
    auto ann = std::make_shared<Person>("Ann", "Lee");
    auto bob = std::make_shared<Person>("Bob", "Ray");
    auto cyd = std::make_shared<Person>("Cyd", "Orr");
    ann->setValueForKey(bob, "friend");
    bob->setValueForKey(cyd, "friend");
    ann->setTags({Value(bob), Value(Value::Dictionary{{"firstName", "Dee"}}), Value(), Value(cyd)});

    EXPECT_EQ(Value("Ann"), ann->valueForKeyPath("firstName"));
    EXPECT_EQ(Value("Cyd Orr"), ann->valueForKeyPath("friend.friend.fullName"));
    EXPECT_EQ(Value(), cyd->valueForKeyPath("friend.firstName"));  // null intermediate
    EXPECT_EQ(Value(Value::Array{"Bob", "Dee", Value(), "Cyd"}), ann->valueForKeyPath("tags.firstName"));
    EXPECT_EQ(Value("Cyd"),
              platform::valueForKeyPath(Value(Value::Dictionary{{"p", Value(bob)}}), "p.friend.firstName"));

    ann->setValueForKeyPath("Bea", "friend.firstName");
    EXPECT_EQ(Value("Bea"), bob->valueForKey("firstName"));
}

TEST(KeyValueCoding, UndefinedKeysRaiseUnknownKey) {
    auto ann = std::make_shared<Person>("Ann", "Lee");
    struct Case {
        const char* what;
        std::function<void()> access;
        std::string reason;
    };
    const Case cases[] = {
        {"get", [&] { ann->valueForKey("age"); },
         "[<Person> valueForUndefinedKey:]: this class is not key value coding-compliant for the key age."},
        {"set", [&] { ann->setValueForKey(3, "age"); },
         "[<Person> setValue:forUndefinedKey:]: this class is not key value coding-compliant for the key age."},
        {"through a string", [&] { ann->valueForKeyPath("firstName.length"); },
         "[<string> valueForUndefinedKey:]: this class is not key value coding-compliant for the key length."},
    };
    for (const auto& c : cases) {
        try {
            c.access();
            ADD_FAILURE() << c.what << " did not raise";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(platform::kUndefinedKeyException, e.name()) << c.what;
            EXPECT_EQ(c.reason, e.reason()) << c.what;
        }
    }
}

TEST(KeyValueObserving, ObserverHearsOldAndNewValueUntilRemoved) {
    Person ann("Ann", "Lee");
    Recorder r;
    const auto token = ann.addObserver("firstName", r.observer());
    ann.setValueForKey("Anna", "firstName");
    ann.setValueForKey("Lim", "lastName");  // not observed
    ann.removeObserver(token);
    ann.setValueForKey("Annie", "firstName");
    EXPECT_EQ(std::vector<std::string>{"firstName: Ann -> Anna"}, r.changes);
}

TEST(KeyValueObserving, DependentKeysAreAnnouncedWithTheirOwnValues) {
    Person ann("Ann", "Lee");
    Recorder r;
    ann.addObserver("fullName", r.observer());
    ann.setValueForKey("Kim", "lastName");
    ann.setValueForKey("Jo", "firstName");
    EXPECT_EQ((std::vector<std::string>{"fullName: Ann Lee -> Ann Kim", "fullName: Ann Kim -> Jo Kim"}), r.changes);
}

TEST(KeyValueObserving, KeyPathFollowsTheObjectPresentlyOnThePath) {
    Person ann("Ann", "Lee");
    auto bob = std::make_shared<Person>("Bob", "Ray");
    auto cyd = std::make_shared<Person>("Cyd", "Orr");
    ann.setValueForKey(bob, "friend");
    Recorder r;
    ann.addObserver("friend.firstName", r.observer());
    bob->setValueForKey("Rob", "firstName");
    ann.setValueForKey(cyd, "friend");
    bob->setValueForKey("Bobby", "firstName");  // no longer on the path
    cyd->setValueForKey("Cy", "firstName");
    ann.setValueForKey(Value(), "friend");
    EXPECT_EQ((std::vector<std::string>{"friend.firstName: Bob -> Rob", "friend.firstName: Rob -> Cyd",
                                        "friend.firstName: Cyd -> Cy", "friend.firstName: Cy -> (null)"}),
              r.changes);
}

TEST(KeyValueObserving, DependentKeyThroughAKeyPath) {
    Person ann("Ann", "Lee");
    auto bob = std::make_shared<Person>("Bob", "Ray");
    auto cyd = std::make_shared<Person>("Cyd", "Orr");
    Recorder r;
    ann.addObserver("friendName", r.observer());
    ann.setValueForKey(bob, "friend");
    bob->setValueForKey("Rob", "firstName");
    ann.setValueForKey(cyd, "friend");
    bob->setValueForKey("Bobby", "firstName");
    EXPECT_EQ(
        (std::vector<std::string>{"friendName: (null) -> Bob", "friendName: Bob -> Rob", "friendName: Rob -> Cyd"}),
        r.changes);
}

// "a" depends on "b" and "b" on "a": set-up ends, and one change makes one notice.
class Loop : public KeyValueObservable {
public:
    Loop() {
        addDependentKey("a", {"b"});
        addDependentKey("b", {"a"});
    }
    Value valueForKey(std::string_view key) const override {
        if (key == "a" || key == "b") return value_;
        return KeyValueObservable::valueForKey(key);
    }
    void set(int v) {
        changeValueForKey("a", [&] { value_ = v; });
    }

private:
    int value_ = 0;
};

TEST(KeyValueObserving, CyclicDependenciesAnnounceOnce) {
    Loop loop;
    Recorder r;
    loop.addObserver("b", r.observer());
    loop.set(1);
    EXPECT_EQ(std::vector<std::string>{"b: 0 -> 1"}, r.changes);
}

TEST(KeyValueObserving, ObserverMayRemoveItselfAndNestedChangesPairUp) {
    Person ann("Ann", "Lee");
    std::vector<std::string> heard;
    KeyValueObservable::ObserverToken token = 0;
    token = ann.addObserver("firstName", [&](const KeyValueChange& c) {
        heard.push_back(c.oldValue.stringValue() + ">" + c.newValue.stringValue());
        ann.removeObserver(token);
    });
    Recorder r;
    ann.addObserver("firstName", r.observer());
    // An outer change wrapping an inner one: each did pairs with its own will.
    ann.changeValueForKey("firstName", [&] { ann.setValueForKey("Inner", "firstName"); });
    ann.setValueForKey("Again", "firstName");
    EXPECT_EQ(std::vector<std::string>{"Ann>Inner"}, heard);
    EXPECT_EQ(
        (std::vector<std::string>{"firstName: Ann -> Inner", "firstName: Ann -> Inner", "firstName: Inner -> Again"}),
        r.changes);
}

TEST(KeyValueObserving, NoticesArriveOnTheChangingThread) {
    auto ann = std::make_shared<Person>("Ann", "Lee");
    std::thread::id heardOn;
    ann->addObserver("lastName", [&](const KeyValueChange&) { heardOn = std::this_thread::get_id(); });
    std::thread::id changer;
    std::thread([&] {
        changer = std::this_thread::get_id();
        ann->setValueForKey("Kim", "lastName");
    }).join();
    EXPECT_EQ(changer, heardOn);
}

TEST(KeyValueObserving, CopiesKeepDependentKeysButNoObservers) {
    Person ann("Ann", "Lee");
    Recorder original;
    ann.addObserver("fullName", original.observer());
    Person copy = ann;
    Recorder r;
    copy.addObserver("fullName", r.observer());
    copy.setValueForKey("Kim", "lastName");
    EXPECT_EQ(std::vector<std::string>{"fullName: Ann Lee -> Ann Kim"}, r.changes);
    EXPECT_TRUE(original.changes.empty());
}

TEST(KeyValueObserving, ObservingAnUndefinedKeyPathRaisesAtOnce) {
    Person ann("Ann", "Lee");
    ann.setValueForKey(std::make_shared<Person>("Bob", "Ray"), "friend");
    EXPECT_THROW(ann.addObserver("age.years", [](const KeyValueChange&) {}), platform::Exception);
    EXPECT_THROW(ann.addObserver("friend.age.years", [](const KeyValueChange&) {}), platform::Exception);
    EXPECT_THROW(ann.addObserver("", [](const KeyValueChange&) {}), platform::Exception);
    // A failed set-up leaves nothing registered.
    EXPECT_NO_THROW(ann.setValueForKey("Jo", "firstName"));
}

}  // namespace
