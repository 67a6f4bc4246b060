/*
 * Presents folders and their presets to Qt as a two-level, one-column tree. reload() copies the
 * structure from the source's callbacks into nodes, and model indexes carry raw pointers to those
 * nodes. Names are not copied: data() reads them from the objects at each request, so a changed
 * name needs only refreshNames(), while a changed structure needs reload(). Edits leave through
 * the source's rename callback.
 */
#include "Presets/PresetsOutlineModel.h"

#include <QFont>

#include "CompressionPreset.h"
#include "Folder.h"

PresetsOutlineModel::PresetsOutlineModel(Source source, QObject* parent)
    : QAbstractItemModel(parent), source_(std::move(source)) {}

PresetsOutlineModel::~PresetsOutlineModel() = default;

// Frees every node, so it must run inside a model reset: indexes held from before would point to
// freed memory. The reset also clears the view's selection and expansion, which the caller has to
// restore.
void PresetsOutlineModel::reload() {
    beginResetModel();
    root_.children.clear();
    const auto folders = source_.folders ? source_.folders() : std::vector<ObjectRef>{};
    for (const auto& folder : folders) {
        auto node = std::make_unique<Node>();
        node->object = folder;
        // Nodes are held by unique_ptr, so their addresses stay fixed while the vectors grow. The
        // parent pointers and the pointers inside indexes rely on this.
        node->parent = &root_;
        // The size before the push is the new node's row: the third folder gets row 2.
        node->row = static_cast<int>(root_.children.size());
        const auto presets = source_.presetsOf ? source_.presetsOf(folder) : std::vector<ObjectRef>{};
        for (const auto& preset : presets) {
            auto child = std::make_unique<Node>();
            child->object = preset;
            child->parent = node.get();
            child->row = static_cast<int>(node->children.size());
            node->children.push_back(std::move(child));
        }
        root_.children.push_back(std::move(node));
    }
    endResetModel();
}

void PresetsOutlineModel::refreshNames() {
    for (const auto& folder : root_.children) {
        const QModelIndex top = createIndex(folder->row, 0, folder.get());
        emit dataChanged(top, top, {Qt::DisplayRole});
        // An empty folder is skipped because its last row would be -1. With three presets the
        // signal covers rows 0 to 2.
        if (!folder->children.empty()) {
            emit dataChanged(index(0, 0, top), index(static_cast<int>(folder->children.size()) - 1, 0, top),
                             {Qt::DisplayRole});
        }
    }
}

const PresetsOutlineModel::Node* PresetsOutlineModel::nodeFor(const QModelIndex& index) const {
    // Qt uses an invalid index for the invisible root. Mapping it to root_ lets index() and
    // rowCount() treat folders and presets alike.
    return index.isValid() ? static_cast<const Node*>(index.internalPointer()) : &root_;
}

PresetsOutlineModel::ObjectRef PresetsOutlineModel::objectAt(const QModelIndex& index) const {
    return index.isValid() ? nodeFor(index)->object : nullptr;
}

bool PresetsOutlineModel::isFolderRow(const QModelIndex& index) const {
    return index.isValid() && nodeFor(index)->parent == &root_;
}

// Matches by identity, not by name. Returns a list because the same preset may be listed under
// several folders; it is empty when the object is not shown.
std::vector<QModelIndex> PresetsOutlineModel::indexesOf(const platform::store::ManagedObject* object) const {
    std::vector<QModelIndex> found;
    for (const auto& folder : root_.children) {
        if (folder->object.get() == object) found.push_back(createIndex(folder->row, 0, folder.get()));
    }
    for (const auto& folder : root_.children) {
        for (const auto& preset : folder->children) {
            if (preset->object.get() == object) found.push_back(createIndex(preset->row, 0, preset.get()));
        }
    }
    return found;
}

QModelIndex PresetsOutlineModel::folderIndex(const platform::store::ManagedObject* folder) const {
    for (const auto& node : root_.children) {
        if (node->object.get() == folder) return createIndex(node->row, 0, node.get());
    }
    return {};
}

QModelIndex PresetsOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeFor(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex PresetsOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Node* node = nodeFor(child);
    // Folders are top-level rows, so their parent is the invalid index; returning one for root_
    // would add a level that Qt cannot place.
    if (!node->parent || node->parent == &root_) return {};
    // The row is the folder's own, not the child's: the parent of the fifth preset in the second
    // folder has row 1.
    return createIndex(node->parent->row, 0, node->parent);
}

int PresetsOutlineModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) return 0;
    return static_cast<int>(nodeFor(parent)->children.size());
}

int PresetsOutlineModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant PresetsOutlineModel::data(const QModelIndex& index, int role) const {
    const ObjectRef object = objectAt(index);
    if (!object) return {};
    // The edit role returns the same text, so the editor opens with the current name.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (auto* folder = dynamic_cast<const Folder*>(object.get())) return QString::fromStdString(folder->name());
        if (auto* preset = dynamic_cast<const CompressionPreset*>(object.get()))
            return QString::fromStdString(preset->name());
        return {};
    }
    if (role == Qt::FontRole && isFolderRow(index)) {
        QFont font;
        font.setBold(true);
        return font;
    }
    return {};
}

bool PresetsOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !source_.rename) return false;
    // A counted reference of its own, so the object stays alive even if renaming leads to a reload
    // that frees the node.
    const ObjectRef object = objectAt(index);
    if (!object) return false;
    source_.rename(object, value.toString());
    // Means that the text was handed on; whether the name changed is not checked here.
    return true;
}

QVariant PresetsOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return source_.title;
    return {};
}

Qt::ItemFlags PresetsOutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without a mayRename callback no row is editable. KVDOutlineView::canEditThisRow() reads this
    // flag, so it also governs the Rename command.
    if (source_.mayRename && source_.mayRename(objectAt(index))) flags |= Qt::ItemIsEditable;
    // Tells the view not to look for children under presets. Folders do not get the flag even when
    // empty, since a reload may fill them.
    if (!isFolderRow(index)) flags |= Qt::ItemNeverHasChildren;
    return flags;
}
