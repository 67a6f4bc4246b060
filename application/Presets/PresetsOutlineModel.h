#pragma once
// The Qt model of the presets browser: folders at the top level, each with its presets below it,
// as the data source answers them. Items are the model objects themselves; a preset that is in
// two folders has a row under each. The model is rebuilt whole by `reload` (the browser's
// `reloadData`); a folder's or preset's shown value is its `name`, read when drawn.
//
// Threads: the main thread only.

#include <QAbstractItemModel>
#include <functional>
#include <memory>
#include <vector>

#include "store/ManagedObject.h"

class PresetsOutlineModel final : public QAbstractItemModel {
public:
    using ObjectRef = platform::store::ManagedObject::Ref;
    struct Source {
        std::function<std::vector<ObjectRef>()> folders;                    // top level, in order
        std::function<std::vector<ObjectRef>(const ObjectRef&)> presetsOf;  // a folder's rows
        std::function<bool(const ObjectRef&)> mayRename;
        std::function<void(const ObjectRef&, const QString&)> rename;
        QString title;
    };

    explicit PresetsOutlineModel(Source source, QObject* parent = nullptr);
    ~PresetsOutlineModel() override;

    void reload();
    // Redraws every row (names may have changed).
    void refreshNames();

    ObjectRef objectAt(const QModelIndex& index) const;
    bool isFolderRow(const QModelIndex& index) const;
    // Every row showing `object` (a preset may show under several folders), folders first.
    std::vector<QModelIndex> indexesOf(const platform::store::ManagedObject* object) const;
    QModelIndex folderIndex(const platform::store::ManagedObject* folder) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node {
        ObjectRef object;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };
    const Node* nodeFor(const QModelIndex& index) const;

    Source source_;
    Node root_;
};
