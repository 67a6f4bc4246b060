/*
 * Presents controller objects to Qt views as a flat table or a tree, reading and writing cells
 * through key paths. Each model keeps its own snapshot of the arrangement, replaces it inside a
 * model reset when the controller announces a change, and then observes the objects in it. Edits
 * go straight to the row object; the redraw comes back through the observation of that key, not
 * from setData. Observers capture row numbers or node pointers of the current snapshot, so they
 * must be removed whenever it is replaced.
 */
#include "ui/ItemModels.h"

#include <QMetaObject>
#include <algorithm>

#include "foundation/Exception.h"
#include "ui/QtValues.h"

namespace platform::ui {

namespace {

// Null when the value is no object or its object cannot be observed; callers treat both as nothing
// to do.
std::shared_ptr<KeyValueObservable> observableIn(const Value& value) {
    return value.isObject() ? std::dynamic_pointer_cast<KeyValueObservable>(value.objectValue()) : nullptr;
}

Value readKeyPath(const Value& object, const std::string& keyPath) {
    try {
        return platform::valueForKeyPath(object, keyPath);
    } catch (const Exception&) {
        // A key path that an object does not support gives an empty cell instead of an exception
        // passing through Qt's view code.
        return {};
    }
}

// False tells the view that the edit was refused: the object is not observable, or converting or
// setting the value raised an Exception.
bool writeKeyPath(const Value& object, const std::string& keyPath, const QVariant& variant) {
    const auto target = observableIn(object);
    if (!target) return false;
    try {
        target->setValueForKeyPath(fromQVariant(variant), keyPath);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

QVariant cellData(const Value& object, const TableColumn& column, int role) {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const Value value = readKeyPath(object, column.keyPath);
    // Editors get the typed value so they can choose a fitting widget, while display gets
    // formatted text.
    return role == Qt::EditRole ? toQVariant(value) : QVariant(displayText(value));
}

}  // namespace

void ObservationList::add(const Value& object, const std::string& keyPath, KeyValueObservable::Observer observer) {
    const auto target = observableIn(object);
    if (!target) return;
    const auto token = target->addObserver(keyPath, std::move(observer));
    // The shared pointer is stored beside the token so that the object is still there when clear
    // removes the observer.
    entries_.emplace_back(target, token);
}

void ObservationList::clear() {
    // The entries are moved out first, so the list is already empty if removing an observer leads
    // back into it.
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& [object, token] : entries) object->removeObserver(token);
}

// ---- ArrayTableModel ----

ArrayTableModel::ArrayTableModel(std::shared_ptr<ArrayController> controller, std::vector<TableColumn> columns,
                                 QObject* parent)
    : QAbstractTableModel(parent), controller_(std::move(controller)), columns_(std::move(columns)) {
    rows_ = controller_->arrangedObjects();
    arrangedToken_ =
        controller_->addObserver("arrangedObjects", [this](const KeyValueChange&) { arrangedObjectsChanged(); });
    observeRows();
}

ArrayTableModel::~ArrayTableModel() {
    // The observer captures this and the controller is shared, so it may outlive the model; the
    // token has to be given back here.
    controller_->removeObserver(arrangedToken_);
    rowObservations_.clear();
}

void ArrayTableModel::arrangedObjectsChanged() {
    beginResetModel();
    // The old observers hold row numbers of the old arrangement and must go before rows_ changes,
    // or a late notice would redraw the wrong row.
    rowObservations_.clear();
    rows_ = controller_->arrangedObjects();
    endResetModel();
    // Observed only after the reset has ended, so no dataChanged is emitted from a new observer in
    // the middle of it.
    observeRows();
}

// Registers one observer per cell, so 3 observable rows with 2 columns make 6. The captured row
// stays right because a new arrangement discards the whole set.
void ArrayTableModel::observeRows() {
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
            rowObservations_.add(rows_[static_cast<std::size_t>(row)],
                                 columns_[static_cast<std::size_t>(column)].keyPath,
                                 [this, row, column](const KeyValueChange&) {
                                     const auto cell = index(row, column);
                                     emit dataChanged(cell, cell);
                                 });
        }
    }
}

int ArrayTableModel::rowCount(const QModelIndex& parent) const {
    // A table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ArrayTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ArrayTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    return cellData(rows_[static_cast<std::size_t>(index.row())], columns_[static_cast<std::size_t>(index.column())],
                    role);
}

bool ArrayTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
    const auto& column = columns_[static_cast<std::size_t>(index.column())];
    // A column that is not editable stops here before anything is written.
    return column.editable && writeKeyPath(rows_[static_cast<std::size_t>(index.row())], column.keyPath, value);
}

QVariant ArrayTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return toQString(columns_[static_cast<std::size_t>(section)].title);
}

Qt::ItemFlags ArrayTableModel::flags(const QModelIndex& index) const {
    auto result = QAbstractTableModel::flags(index);
    if (index.isValid() && columns_[static_cast<std::size_t>(index.column())].editable) result |= Qt::ItemIsEditable;
    return result;
}

// ---- TreeItemModel ----

TreeItemModel::TreeItemModel(std::shared_ptr<TreeController> controller, std::vector<TableColumn> columns,
                             QObject* parent)
    : QAbstractItemModel(parent), controller_(std::move(controller)), columns_(std::move(columns)) {
    arrangedToken_ = controller_->addObserver("arrangedObjects", [this](const KeyValueChange&) { rebuild(); });
    beginResetModel();
    build(root_, controller_->arrangedObjects());
    endResetModel();
}

TreeItemModel::~TreeItemModel() {
    controller_->removeObserver(arrangedToken_);
    observations_.clear();
}

// Replaces the whole node tree, which invalidates the node pointers held in earlier indexes; the
// surrounding reset makes views drop those.
void TreeItemModel::rebuild() {
    // A children notice may arrive while the model is being rebuilt from another one.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    beginResetModel();
    // Cell observers capture raw Node pointers, so they are removed before the nodes are freed.
    observations_.clear();
    root_.children.clear();
    build(root_, controller_->arrangedObjects());
    endResetModel();
    rebuildPending_ = false;
}

// Adds a node for each object below the given one, depth first, and observes its children key and
// its columns.
void TreeItemModel::build(Node& node, const Value::Array& objects) {
    int row = 0;
    for (const auto& object : objects) {
        auto child = std::make_unique<Node>();
        child->object = object;
        // Parent pointers stay valid while siblings are added: root_ is a member and other nodes
        // live on the heap, so a growing vector moves only the unique_ptrs.
        child->parent = &node;
        child->row = row++;
        // A changed child list is rare next to a changed name: the model is rebuilt for it.
        observations_.add(object, controller_->childrenKeyPath(), [this](const KeyValueChange&) {
            // Queued because rebuild removes this very observer, which should not happen while it
            // is running. With the model as context, Qt drops the call if the model is destroyed
            // first.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        Node* raw = child.get();
        for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
            observations_.add(object, columns_[static_cast<std::size_t>(column)].keyPath,
                              [this, raw, column](const KeyValueChange&) {
                                  const auto cell = createIndex(raw->row, column, raw);
                                  emit dataChanged(cell, cell);
                              });
        }
        build(*child, controller_->childrenOf(object));
        node.children.push_back(std::move(child));
    }
}

// An invalid index stands for the invisible root, so top-level rows need no special case in index
// or rowCount.
const TreeItemModel::Node* TreeItemModel::nodeFor(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const Node*>(index.internalPointer()) : &root_;
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeFor(parent);
    if (row < 0 || column < 0 || column >= columnCount() || row >= static_cast<int>(node->children.size())) return {};
    // The node pointer travels inside the index, and nodeFor reads it back.
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Node* node = nodeFor(child);
    // Top-level nodes answer an invalid parent, which keeps root_ hidden from views.
    if (!node->parent || node->parent == &root_) return {};
    return createIndex(node->parent->row, 0, node->parent);
}

int TreeItemModel::rowCount(const QModelIndex& parent) const {
    // Children hang from column 0 only, matching the column that parent answers with.
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(nodeFor(parent)->children.size());
}

int TreeItemModel::columnCount(const QModelIndex&) const {
    return static_cast<int>(columns_.size());
}

QVariant TreeItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    return cellData(nodeFor(index)->object, columns_[static_cast<std::size_t>(index.column())], role);
}

bool TreeItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid()) return false;
    const auto& column = columns_[static_cast<std::size_t>(index.column())];
    return column.editable && writeKeyPath(nodeFor(index)->object, column.keyPath, value);
}

QVariant TreeItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return toQString(columns_[static_cast<std::size_t>(section)].title);
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const {
    auto result = QAbstractItemModel::flags(index);
    if (index.isValid() && columns_[static_cast<std::size_t>(index.column())].editable) result |= Qt::ItemIsEditable;
    return result;
}

// Climbs to the root collecting rows, then reverses them: row 1 under top-level row 2 is collected
// as 1, 2 and answered as {2, 1}. An invalid index gives an empty path.
IndexPath TreeItemModel::indexPathFor(const QModelIndex& index) const {
    IndexPath path;
    for (const Node* node = nodeFor(index); node && node != &root_; node = node->parent) {
        path.push_back(static_cast<std::size_t>(node->row));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Walks down from the root, so {2, 1} takes top-level row 2 and then its row 1. A step that does
// not exist gives an invalid index, as does an empty path.
QModelIndex TreeItemModel::indexFor(const IndexPath& path) const {
    QModelIndex result;
    for (const auto row : path) {
        result = index(static_cast<int>(row), 0, result);
        if (!result.isValid()) return {};
    }
    return result;
}

}  // namespace platform::ui
