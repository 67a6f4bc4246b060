#pragma once
// Qt item models over the controllers, for QTableView and QTreeView: one column per key path
// of the shown objects. Each model observes the controller's arranged objects (a change resets
// the model) and the shown keys of every row object (a change redraws that cell); it holds the
// row objects it observes, so no observation outlives its object. Edits write the key path of
// the row object.
//
// Threads: the main thread only.

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/ArrayController.h"
#include "ui/TreeController.h"

namespace platform::ui {

struct TableColumn {
    std::string title;
    std::string keyPath;  // from the row object
    bool editable = false;
};

// Observations of keys on objects, removed in one go.
class ObservationList {
public:
    ObservationList() = default;
    ObservationList(const ObservationList&) = delete;
    ObservationList& operator=(const ObservationList&) = delete;
    ~ObservationList() { clear(); }
    void add(const Value& object, const std::string& keyPath, KeyValueObservable::Observer observer);
    void clear();

private:
    std::vector<std::pair<std::shared_ptr<KeyValueObservable>, KeyValueObservable::ObserverToken>> entries_;
};

class ArrayTableModel final : public QAbstractTableModel {
public:
    ArrayTableModel(std::shared_ptr<ArrayController> controller, std::vector<TableColumn> columns,
                    QObject* parent = nullptr);
    ~ArrayTableModel() override;

    const std::shared_ptr<ArrayController>& controller() const { return controller_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void arrangedObjectsChanged();
    void observeRows();

    std::shared_ptr<ArrayController> controller_;
    std::vector<TableColumn> columns_;
    Value::Array rows_;  // what the views were last told, held while observed
    KeyValueObservable::ObserverToken arrangedToken_ = 0;
    ObservationList rowObservations_;
};

class TreeItemModel final : public QAbstractItemModel {
public:
    TreeItemModel(std::shared_ptr<TreeController> controller, std::vector<TableColumn> columns,
                  QObject* parent = nullptr);
    ~TreeItemModel() override;

    const std::shared_ptr<TreeController>& controller() const { return controller_; }
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    IndexPath indexPathFor(const QModelIndex& index) const;
    QModelIndex indexFor(const IndexPath& path) const;

private:
    struct Node {
        Value object;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };
    void rebuild();
    void build(Node& node, const Value::Array& objects);
    const Node* nodeFor(const QModelIndex& index) const;

    std::shared_ptr<TreeController> controller_;
    std::vector<TableColumn> columns_;
    Node root_;
    KeyValueObservable::ObserverToken arrangedToken_ = 0;
    ObservationList observations_;
    bool rebuildPending_ = false;
};

}  // namespace platform::ui
