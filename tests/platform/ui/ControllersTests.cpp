// Array and tree controllers: arrangement, selection, the selection proxy's markers, and the Qt
// item models over them.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "../../support/ObservableRecord.h"
#include "../../support/QtTestSupport.h"
#include "ui/ArrayController.h"
#include "ui/ItemModels.h"
#include "ui/TreeController.h"

using namespace platform;
using namespace platform::ui;
using pellux_test::ObservableRecord;
using pellux_test::refOf;

namespace {

// Ann and Bob share an age and Cy differs, which gives both equal and mixed values for the
// selection proxy and a tie for sorting.
struct People {
    std::shared_ptr<ObservableRecord> ann = ObservableRecord::make({{"name", "Ann"}, {"age", 30}});
    std::shared_ptr<ObservableRecord> bob = ObservableRecord::make({{"name", "Bob"}, {"age", 30}});
    std::shared_ptr<ObservableRecord> cy = ObservableRecord::make({{"name", "Cy"}, {"age", 41}});
    // The order Cy, Ann, Bob is not sorted by name, so sorting visibly moves the objects.
    Value::Array all() const { return {refOf(cy), refOf(ann), refOf(bob)}; }
};

}  // namespace

TEST(ArrayControllerTests, SortsKeepsSelectionAndAvoidsEmptySelection) {
    People people;
    auto controller = std::make_shared<ArrayController>();
    controller->setContent(people.all());
    // avoidsEmptySelection picks the first object once there is content.
    ASSERT_EQ(controller->selectionIndexes(), std::vector<std::size_t>{0});
    EXPECT_EQ(controller->selectedObject(), refOf(people.cy));

    // True means ascending. Cy goes from index 0 to index 2, and the selection follows the object,
    // not the position.
    controller->setSortDescriptors({{"name", true}});
    EXPECT_EQ(controller->arrangedObjects(), (Value::Array{refOf(people.ann), refOf(people.bob), refOf(people.cy)}));
    // The selected object stays selected where the sort moved it.
    EXPECT_EQ(controller->selectionIndexes(), std::vector<std::size_t>{2});

    // Both keys descend. Cy leads with 41, and the tie at 30 is settled by name, which puts Bob
    // before Ann.
    controller->setSortDescriptors({{"age", false}, {"name", false}});
    EXPECT_EQ(controller->arrangedObjects(), (Value::Array{refOf(people.cy), refOf(people.bob), refOf(people.ann)}));

    // Index 7 lies beyond the three objects. The check accepts either a false result or a
    // selection other than {7}; the next line then requires the selection to be empty.
    EXPECT_FALSE(controller->setSelectionIndexes({7}) && controller->selectionIndexes() == std::vector<std::size_t>{7});
    EXPECT_TRUE(controller->selectionIndexes().empty());
    EXPECT_TRUE(controller->selectedObject().isNull());

    // Removing the selected object selects the one that takes its place.
    controller->setSelectionIndexes({1});
    controller->removeSelectedObjects();
    EXPECT_EQ(controller->arrangedObjects().size(), 2u);
    EXPECT_EQ(controller->selectedObject(), refOf(people.ann));
}

TEST(ArrayControllerTests, SelectionProxyAnswersMarkersAndSetsEverySelectedObject) {
    People people;
    auto controller = std::make_shared<ArrayController>();
    // Has to come before the content is set, or the controller would select the first object and
    // the marker would not appear.
    controller->avoidsEmptySelection = false;
    controller->setContent(people.all());
    EXPECT_TRUE(isNoSelectionMarker(controller->valueForKeyPath("selection.name")));

    controller->setSelectedObjects({refOf(people.ann), refOf(people.bob)});
    EXPECT_TRUE(isMultipleValuesMarker(controller->valueForKeyPath("selection.name")));
    // Both selected objects are 30, so the proxy answers the plain value instead of a marker.
    EXPECT_EQ(controller->valueForKeyPath("selection.age"), Value(30));

    std::vector<Value> heard;
    // The callback reads the value through the proxy again, so heard records what a bound widget
    // would see at that moment.
    const auto token = controller->addObserver(
        "selection.age", [&](const KeyValueChange&) { heard.push_back(controller->valueForKeyPath("selection.age")); });
    people.bob->setValueForKey(31, "age");  // one selected object changes: the values now differ
    // One change in one selected object gives one notice.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(isMultipleValuesMarker(heard.back()));

    controller->setValueForKeyPath(50, "selection.age");  // sets both selected objects
    EXPECT_EQ(people.ann->valueForKey("age"), Value(50));
    EXPECT_EQ(people.bob->valueForKey("age"), Value(50));
    // Cy is not selected and keeps his age, so the write goes to the selection and not to the
    // whole content.
    EXPECT_EQ(people.cy->valueForKey("age"), Value(41));
    // Looks at the latest notice and not at their number, because one write here changes two
    // objects.
    EXPECT_EQ(heard.back(), Value(50));

    // No object changes here; the new selection alone is enough to announce another value at this
    // path.
    controller->setSelectedObjects({refOf(people.cy)});
    EXPECT_EQ(heard.back(), Value(41));
    controller->removeObserver(token);
}

TEST(ArrayControllerTests, ContentBoundToAnotherObjectFollowsIt) {
    People people;
    auto owner = ObservableRecord::make({{"people", Value::Array{refOf(people.ann)}}});
    auto controller = std::make_shared<ArrayController>();
    // Copies the current array at once and then follows later changes of the key.
    controller->bindContent(owner, "people");
    EXPECT_EQ(controller->arrangedObjects(), Value::Array{refOf(people.ann)});
    owner->setValueForKey(people.all(), "people");
    EXPECT_EQ(controller->arrangedObjects().size(), 3u);
    // Ends the link but keeps the last content, so emptying the owner's array afterwards leaves
    // the three objects in place.
    controller->unbindContent();
    owner->setValueForKey(Value::Array{}, "people");
    EXPECT_EQ(controller->arrangedObjects().size(), 3u);
}

TEST(ItemModelTests, TableModelFollowsArrangementAndCellChanges) {
    pellux_test::application();
    People people;
    auto controller = std::make_shared<ArrayController>();
    controller->setContent(people.all());
    // The third field of a column says whether its cells can be edited: the names can, the ages
    // cannot.
    ArrayTableModel model(controller, {{"Name", "name", true}, {"Age", "age", false}});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "Cy");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Age");

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    people.cy->setValueForKey("Cyd", "name");
    ASSERT_EQ(changed.count(), 1);
    // The first argument of the signal is the top left cell of the change: row 0 for Cy, column 0
    // for the name.
    EXPECT_EQ(changed.front().front().value<QModelIndex>(), model.index(0, 0));

    // Editing writes the row object; a read-only column refuses.
    EXPECT_TRUE(model.setData(model.index(1, 0), "Annie", Qt::EditRole));
    EXPECT_EQ(people.ann->valueForKey("name"), Value("Annie"));
    EXPECT_FALSE(model.setData(model.index(1, 1), 5, Qt::EditRole));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // A new order is announced as a single reset instead of as moved rows. Ascending by name,
    // "Annie" comes before "Bob" and "Cyd".
    controller->setSortDescriptors({{"name", true}});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "Annie");
}

TEST(ItemModelTests, ModelHoldsRowObjectsItObservesUntilItGoes) {
    pellux_test::application();
    auto controller = std::make_shared<ArrayController>();
    std::weak_ptr<ObservableRecord> weak;
    {
        auto record = ObservableRecord::make({{"name", "Temp"}});
        // A weak pointer watches the record without keeping it alive. After the block, its owners
        // are on the controller's side, and then the model's.
        weak = record;
        controller->setContent({refOf(record)});
    }
    auto model = std::make_unique<ArrayTableModel>(controller, std::vector<TableColumn>{{"Name", "name"}});
    // The model itself lives on, so the record can go only if both the controller and the model
    // release it along with the row.
    controller->setContent({});
    // The model let go of its observation together with the row.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(model->rowCount(), 0);
}

TEST(TreeControllerTests, IndexPathsSelectionAndTreeModel) {
    pellux_test::application();
    auto leaf1 = ObservableRecord::make({{"name", "Leaf 1"}, {"kind", "clip"}});
    auto leaf2 = ObservableRecord::make({{"name", "Leaf 2"}, {"kind", "clip"}});
    // The child list sits under the key the controller is given below. The records without that
    // key act as leaves.
    auto folder = ObservableRecord::make(
        {{"name", "Folder"}, {"kind", "folder"}, {"children", Value::Array{refOf(leaf1), refOf(leaf2)}}});
    auto single = ObservableRecord::make({{"name", "Single"}, {"kind", "clip"}});
    auto controller = std::make_shared<TreeController>("children");
    controller->setContent({refOf(folder), refOf(single)});

    // An index path is read from the root: {0, 1} is the second child of the first root object.
    EXPECT_EQ(controller->objectAtIndexPath({0, 1}), refOf(leaf2));
    // The folder has two children, so position 2 does not exist and the answer is a null value,
    // not an error.
    EXPECT_TRUE(controller->objectAtIndexPath({0, 2}).isNull());
    // Path {5} points past the two root objects. It is left out, while the valid paths are
    // selected and the call still reports true.
    EXPECT_TRUE(controller->setSelectionIndexPaths({{0, 0}, {0, 1}, {5}}));
    EXPECT_EQ(controller->selectionIndexPaths(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
    // The proxy works across the tree as it does for arrays: the kind is common to both leaves,
    // their names are not.
    EXPECT_EQ(controller->valueForKeyPath("selection.kind"), Value("clip"));
    EXPECT_TRUE(isMultipleValuesMarker(controller->valueForKeyPath("selection.name")));

    TreeItemModel model(controller, {{"Name", "name", true}});
    ASSERT_EQ(model.rowCount(), 2);
    const auto folderIndex = model.index(0, 0);
    ASSERT_EQ(model.rowCount(folderIndex), 2);
    const auto leafIndex = model.index(1, 0, folderIndex);
    EXPECT_EQ(model.data(leafIndex, Qt::DisplayRole).toString(), "Leaf 2");
    // Parent lookup and the conversions between model index and index path have to agree in both
    // directions, so each result is compared with an index obtained by walking down.
    EXPECT_EQ(model.parent(leafIndex), folderIndex);
    EXPECT_EQ(model.indexPathFor(leafIndex), (IndexPath{0, 1}));
    EXPECT_EQ(model.indexFor({0, 1}), leafIndex);

    // A new child list rebuilds the model on the next turn of the event loop.
    auto leaf3 = ObservableRecord::make({{"name", "Leaf 3"}});
    folder->setValueForKey(Value::Array{refOf(leaf1), refOf(leaf2), refOf(leaf3)}, "children");
    QCoreApplication::processEvents();
    // The folder's index is fetched anew, because folderIndex was obtained before the model was
    // rebuilt.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 3);
}
