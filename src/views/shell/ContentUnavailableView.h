// The standard placeholder of an empty pane: a large symbol, a title and a description,
// centred ("Choose a conversation", "Drafts" …), and its no-search-results form.
#pragma once

#include <QWidget>

class QLabel;

namespace pelmar {

class ContentUnavailableView : public QWidget
{
    Q_OBJECT
public:
    ContentUnavailableView(const QString &title, const QString &symbol, const QString &description,
                           QWidget *parent = nullptr);
    // The standard form for a search without results: "No Results for “query”".
    static ContentUnavailableView *search(const QString &query, QWidget *parent = nullptr);

    QString title() const;
    QString description() const;

private:
    QLabel *m_title;
    QLabel *m_description;
};

} // namespace pelmar
