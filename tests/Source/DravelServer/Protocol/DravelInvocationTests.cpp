// The message itself: its archived form, binding by type code, dispatch checks, return values and
// reply readers, without the network.

#include <gtest/gtest.h>

#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "foundation/archiving/ArchivedException.h"

using platform::Value;

namespace {

// Runs invocations in memory against a small operation table and compares what they return or
// throw. Each table entry pairs a return type code and argument codes with a function, and
// dispatch checks the name list, then the table, then binds the arguments. Some tests call
// dispatch directly, others go through InvocationHandler, which takes an archived invocation and
// gives back an archived reply or none. The fixture is built anew for each test, so the recorded
// arguments don't leak between tests.
class DravelInvocationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerProtocolArchivableClasses(); }

    DravelInvocationTest() {
        target.add("progressUpdate:eta:", {"v", {"d", "@"}}, [&](const auto& a) {
            lastArguments = a;
            return Value();
        });
        target.add("count", {"i", {}}, [](const auto&) { return Value(7); });
        target.add("negative", {"c", {}}, [](const auto&) { return Value(-1); });
        target.add("ratio", {"d", {}}, [](const auto&) { return Value(0.5); });
        target.add("name", {"@", {}}, [](const auto&) { return Value("Pellux"); });
    }
    // Turns both outcomes into text, "name: reason" for an exception or "performed", so one string
    // comparison covers success and failure. Exceptions of other types pass through and fail the
    // test.
    std::string expectFailure(const DravelInvocation& invocation, const std::vector<std::string>& names) {
        try {
            invocation.dispatchTo(target, names);
        } catch (const platform::Exception& e) {
            return e.name() + ": " + e.reason();
        }
        return "performed";
    }

    OperationTable target;
    std::vector<Value> lastArguments;
    // "absent" is on this list but has no table entry, so it passes the name check and fails at
    // the target. "shutdown" is on neither and stops at the name check.
    const std::vector<std::string> allowed = {"progressUpdate:eta:", "count", "negative", "ratio", "name", "absent"};
};

TEST_F(DravelInvocationTest, ArchiveHoldsOnlyTheArgumentsKeyAndReadsBackEqual) {
    DravelInvocation invocation("feedback:detail:success:");
    invocation.setArgument(Value(Value::Array{"s", "d", Value(true)}), "kServerMethodArguments");
    invocation.setArgument("x-coredata://U/CompressionJob/p1", "kCompressionJobIdentifier");
    const auto bytes = invocation.archived();
    const auto back = DravelInvocation::fromArchive(bytes);
    EXPECT_EQ(Value(back->arguments()), Value(invocation.arguments()));
    EXPECT_TRUE(back->selectorHasName("feedback:detail:success:"));
    // The whole name is compared, so a leading part of the selector is no match.
    EXPECT_FALSE(back->selectorHasName("feedback:detail:"));

    // Read by the unarchiver alone, the root is a DravelInvocation object.
    const auto root = platform::KeyedUnarchiver::unarchiveRootObject(bytes, DravelInvocation::archiveClassAllowList());
    const auto object = root.objectAs<DravelInvocation>();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->className(), "DravelInvocation");
}

TEST_F(DravelInvocationTest, BindsByTypeCodeAndFailsWithTheNamedExceptions) {
    struct Case {
        const char* what;
        Value arguments;  // null: no list
        std::string outcome;
    };
    // Two declared arguments make a signature of 4, because the first two slots are taken before
    // the list begins. List elements therefore bind at index 2, 3 and so on, and a third element
    // lands on index 4, one past the end.
    const Case cases[] = {
        {"no list: zero values", Value(), "performed"},
        {"one element: eta nil", Value(Value::Array{Value(3)}), "performed"},
        {"string for a double", Value(Value::Array{"3"}), "DoubleError: Cant convert a 3 to a double. Incorrect arg"},
        {"longer list", Value(Value::Array{Value(1.0), "eta", "extra"}),
         "NSRangeException: Index 4 out of bounds for a signature of 4 arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lastArguments.clear();
        DravelInvocation invocation("progressUpdate:eta:");
        // A null case leaves the key out altogether, which is different from storing an empty
        // list.
        if (!c.arguments.isNull()) invocation.setArgument(c.arguments, "kServerMethodArguments");
        EXPECT_EQ(expectFailure(invocation, allowed), c.outcome);
        if (c.outcome == "performed") {
            ASSERT_EQ(lastArguments.size(), 2u);
            // Missing elements are filled in, the double with zero and the object with null, and
            // the integer 3 arrives as a real because the code is "d".
            EXPECT_TRUE(lastArguments[0].isReal());
            EXPECT_TRUE(lastArguments[1].isNull());
        } else {
            // Binding fails before the operation runs, so a bad list has no partial effect.
            EXPECT_TRUE(lastArguments.empty());
        }
    }
}

TEST_F(DravelInvocationTest, DispatchChecksNameListAndTarget) {
    EXPECT_EQ(expectFailure(DravelInvocation(), allowed),
              "CantDispatchMethod: Unable to invoke using {\n}, there is not information in order to know what to do");
    EXPECT_EQ(expectFailure(DravelInvocation("shutdown"), allowed),
              "NoSelector: No selector on server called shutdown");
    EXPECT_EQ(expectFailure(DravelInvocation("absent"), allowed), "NoMethod: No method on server called absent");
}

TEST_F(DravelInvocationTest, RepliesFollowTheReturnType) {
    InvocationHandler handler(&target, allowed);
    struct Case {
        const char* name;
        Value reply;  // null: empty body
    };
    // Results coded "i", "c" and "@" are sent back. "v" and "d" give no body, so the 0.5 that
    // ratio returns never reaches the caller.
    const Case cases[] = {{"count", Value(7)},
                          {"negative", Value(-1)},
                          {"name", Value("Pellux")},
                          {"ratio", Value()},
                          {"progressUpdate:eta:", Value()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = handler.invoke(DravelInvocation(c.name).archived());
        if (c.reply.isNull()) {
            EXPECT_FALSE(body);
        } else {
            ASSERT_TRUE(body);
            // Numbers and strings need no entry in the class list, so an empty one is enough here.
            EXPECT_EQ(platform::KeyedUnarchiver::unarchiveRootObject(*body, {}), c.reply);
        }
    }
    // A failed dispatch doesn't throw out of the handler: the exception itself is archived as the
    // reply, to be read with NSException allowed.
    const auto failed = handler.invoke(DravelInvocation("absent").archived());
    ASSERT_TRUE(failed);
    const auto exception = platform::KeyedUnarchiver::unarchiveRootObject(*failed, {"NSException"})
                               .objectAs<platform::ArchivedException>();
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->name(), "NoMethod");
    // Dispatching an unnamed invocation directly throws CantDispatchMethod, but the handler
    // answers it with no body.
    EXPECT_FALSE(handler.invoke(DravelInvocation().archived()));
}

TEST_F(DravelInvocationTest, ReturnValueReadersCheckTheType) {
    const auto count = DravelInvocation("count").dispatchTo(target, allowed);
    EXPECT_EQ(count.intReturnValue(), 7);
    EXPECT_EQ(DravelInvocation("negative").dispatchTo(target, allowed).charReturnValue(), -1);
    try {
        // The operation returned an "i", and the object reader refuses it instead of converting.
        count.objectReturnValue();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "CantHandleReturnType");
        // rfind with position 0 matches only at the start, so this checks the prefix and leaves
        // the rest of the reason open.
        EXPECT_EQ(e.reason().rfind("Don't know how to handle return type i for method ", 0), 0u) << e.reason();
    }
}

TEST_F(DravelInvocationTest, ResponseReadersRaiseUnexpectedResponse) {
    EXPECT_EQ(DravelInvocation::responseAsNumber(Value(1)), Value(1));
    EXPECT_EQ(DravelInvocation::responseAsArray(Value(Value::Array{"a"})), Value(Value::Array{"a"}));
    struct Case {
        bool number;
        Value response;
        std::string reason;
    };
    // A null response is printed as (null), and the string "7" isn't converted to a number even
    // though it looks like one.
    const Case cases[] = {{true, Value(), "Expected numeric response, got (null)"},
                          {true, Value("7"), "Expected numeric response, got 7"},
                          {false, Value(3), "Expected NSArray response, got 3"}};
    for (const auto& c : cases) {
        try {
            c.number ? DravelInvocation::responseAsNumber(c.response) : DravelInvocation::responseAsArray(c.response);
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "UnexpectedResponse");
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

}  // namespace
