// The Command Center's logic without widgets: the command list built from the store's state
// at each call, the filter, the highlight and running. The sheet shows it and forwards keys.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QUndoStack;

namespace pelmar {

class MailStore;

struct CommandPaletteCommand
{
    QString id;
    QString title;
    std::optional<QString> detail;
    QString symbol;
    std::optional<QString> shortcut;
    QStringList keywords;
    std::function<void()> action;
};

class CommandPaletteModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // `close` empties the presenting flag; it runs before every command.
    CommandPaletteModel(MailStore &store, QUndoStack *undoStack, std::function<void()> close,
                        QObject *parent = nullptr);

    // Every command for the store's state now, in list order.
    QList<CommandPaletteCommand> commands() const;
    const QList<CommandPaletteCommand> &filteredCommands() const { return m_filtered; }

    QString query() const { return m_query; }
    // Filters again and highlights the first match.
    void setQuery(const QString &query);
    const std::optional<QString> &selectedCommandID() const { return m_selectedID; }
    void setSelectedCommandID(const std::optional<QString> &id);

    void moveSelection(int step);
    void runSelected();
    // Closes, then runs the command at `row` whatever is highlighted.
    void runAt(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    void selectionChanged();

private:
    void refilter();

    MailStore &m_store;
    QUndoStack *m_undoStack;
    std::function<void()> m_close;
    QString m_query;
    QList<CommandPaletteCommand> m_filtered;
    std::optional<QString> m_selectedID;
};

} // namespace pelmar
