#pragma once
// One list model for every row record of the window: the record's field table gives the role
// names (with the other names some screens use for the same field), the model holds the rows.

#include <QAbstractListModel>
#include <QImage>
#include <QString>
#include <QVariant>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace qv_installer::gui {

// The address QML loads an image by; empty for no image. Each new image gets a fresh address.
QString image_url(const QImage& image);

// One field of a record: its role name, the member, and other names that mean the same field.
template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
  std::array<const char*, 3> aliases{};
};

// Specialised next to each record: `static constexpr auto list = std::tuple{Field{...}, ...};`
template <class T>
struct RecordFields;

class RowModelBase : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }
  // A field of a row by its role name; an invalid value outside the rows.
  Q_INVOKABLE QVariant get(int row, const QString& field) const;

 signals:
  void countChanged();
};

template <class T>
class RowModel;

namespace detail {
inline QVariant field_variant(const std::string& v) { return QString::fromStdString(v); }
inline QVariant field_variant(bool v) { return v; }
inline QVariant field_variant(int v) { return v; }
inline QVariant field_variant(float v) { return static_cast<double>(v); }
inline QVariant field_variant(const QImage& v) { return image_url(v); }
template <class R>
QVariant field_variant(const std::shared_ptr<RowModel<R>>& v) {
  return QVariant::fromValue(static_cast<QObject*>(v.get()));
}
}  // namespace detail

template <class T>
class RowModel : public RowModelBase {
 public:
  explicit RowModel(std::vector<T> rows = {}) : rows_(std::move(rows)) { build_roles(); }
  static std::shared_ptr<RowModel> make(std::vector<T> rows = {}) {
    return std::make_shared<RowModel>(std::move(rows));
  }

  const std::vector<T>& rows() const { return rows_; }
  int size() const { return static_cast<int>(rows_.size()); }
  const T& row(int i) const { return rows_.at(static_cast<size_t>(i)); }

  // Replaces every row; an equal list changes nothing.
  void reset(std::vector<T> rows) {
    if (rows == rows_) return;
    int before = size();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    if (before != size()) emit countChanged();
  }
  // Changes one row; an equal row changes nothing, so only changed rows redraw.
  void set_row(int i, T value) {
    if (i < 0 || i >= size() || rows_[static_cast<size_t>(i)] == value) return;
    rows_[static_cast<size_t>(i)] = std::move(value);
    emit dataChanged(index(i), index(i));
  }
  void append(std::vector<T> more) {
    if (more.empty()) return;
    beginInsertRows({}, size(), size() + static_cast<int>(more.size()) - 1);
    for (auto& r : more) rows_.push_back(std::move(r));
    endInsertRows();
    emit countChanged();
  }
  void append(T one) {
    std::vector<T> v;
    v.push_back(std::move(one));
    append(std::move(v));
  }
  void remove_front(int n) {
    n = std::min(n, size());
    if (n <= 0) return;
    beginRemoveRows({}, 0, n - 1);
    rows_.erase(rows_.begin(), rows_.begin() + n);
    endRemoveRows();
    emit countChanged();
  }

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : size(); }
  QHash<int, QByteArray> roleNames() const override { return roles_; }
  QVariant data(const QModelIndex& idx, int role) const override {
    if (!idx.isValid() || idx.row() < 0 || idx.row() >= size()) return {};
    const T& r = rows_[static_cast<size_t>(idx.row())];
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, QImage>) {
      return role == kFirstRole || role == Qt::DisplayRole ? detail::field_variant(r) : QVariant{};
    } else {
      auto it = role_field_.find(role);
      if (it == role_field_.end()) return {};
      return field_at(r, *it, std::make_index_sequence<std::tuple_size_v<decltype(RecordFields<T>::list)>>{});
    }
  }

 private:
  static constexpr int kFirstRole = Qt::UserRole + 1;

  void build_roles() {
    if constexpr (std::is_same_v<T, std::string>) {
      roles_.insert(kFirstRole, "text");
    } else if constexpr (std::is_same_v<T, QImage>) {
      roles_.insert(kFirstRole, "source");
    } else {
      int field = 0;
      int role = kFirstRole;
      std::apply(
          [&](const auto&... f) {
            auto add = [&](const auto& fl) {
              roles_.insert(role, fl.name);
              role_field_.insert(role++, field);
              for (const char* a : fl.aliases) {
                if (!a) continue;
                roles_.insert(role, a);
                role_field_.insert(role++, field);
              }
              ++field;
            };
            (add(f), ...);
          },
          RecordFields<T>::list);
    }
  }

  template <size_t... I>
  static QVariant field_at(const T& r, int want, std::index_sequence<I...>) {
    QVariant out;
    ((static_cast<int>(I) == want ? (out = detail::field_variant(r.*(std::get<I>(RecordFields<T>::list).member)), 0)
                                  : 0),
     ...);
    return out;
  }

  std::vector<T> rows_;
  QHash<int, QByteArray> roles_;
  QHash<int, int> role_field_;
};

// Plain values (as a fixture file gives them) into images, records and rows.
QImage image_from_variant(const QVariant& v);

template <class R>
std::vector<R> row_vector_from_variant(const QVariant& v);

namespace detail {
inline void assign_field(std::string& out, const QVariant& v) { out = v.toString().toStdString(); }
inline void assign_field(bool& out, const QVariant& v) { out = v.toBool(); }
inline void assign_field(int& out, const QVariant& v) { out = v.toInt(); }
inline void assign_field(float& out, const QVariant& v) { out = v.toFloat(); }
inline void assign_field(QImage& out, const QVariant& v) { out = image_from_variant(v); }
template <class R>
void assign_field(std::shared_ptr<RowModel<R>>& out, const QVariant& v) {
  out = RowModel<R>::make(row_vector_from_variant<R>(v));
}
}  // namespace detail

template <class T>
T record_from_map(const QVariantMap& m) {
  T out{};
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fl) {
          auto it = m.find(QString::fromUtf8(fl.name));
          for (const char* a : fl.aliases)
            if (it == m.end() && a) it = m.find(QString::fromUtf8(a));
          if (it != m.end()) detail::assign_field(out.*(fl.member), it.value());
        };
        (one(f), ...);
      },
      RecordFields<T>::list);
  return out;
}

// One row from a plain value; a record may say otherwise for itself.
template <class R>
R row_from_variant(const QVariant& e) {
  if constexpr (std::is_same_v<R, std::string>)
    return e.toString().toStdString();
  else if constexpr (std::is_same_v<R, QImage>)
    return image_from_variant(e);
  else
    return record_from_map<R>(e.toMap());
}

template <class R>
std::vector<R> row_vector_from_variant(const QVariant& v) {
  std::vector<R> out;
  for (const QVariant& e : v.toList()) out.push_back(row_from_variant<R>(e));
  return out;
}

template <class R>
std::shared_ptr<RowModel<R>> rows_from_variant(const QVariant& v) {
  return RowModel<R>::make(row_vector_from_variant<R>(v));
}

}  // namespace qv_installer::gui
