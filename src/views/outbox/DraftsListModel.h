// The selected account's saved drafts, newest first, with the texts of their cards.
#pragma once

#include "models/MailDraft.h"
#include "platform/Date.h"

#include <QAbstractListModel>
#include <QLocale>

namespace pelmar {

class MailStore;

class DraftsListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { DraftIDRole = Qt::UserRole + 1, ToLineRole, SubjectRole, PreviewRole, DateRole, AttachmentsRole };

    explicit DraftsListModel(MailStore &store, QObject *parent = nullptr);

    // Exactly the store's drafts of the selected account; empty without a selection.
    static QList<MailDraft> draftsOf(const MailStore &store);
    static QString navigationTitle(const MailStore &store);

    static QString toLine(const MailDraft &draft);
    static QString subjectLine(const MailDraft &draft);
    static QString previewLine(const MailDraft &draft);
    // Empty when the draft has no attachment.
    static QString attachmentText(qsizetype count, const QLocale &locale = QLocale());
    // How long ago `date` was, in at most its two largest units ("2 hours, 5 minutes").
    static QString relativeText(const Date &date, const Date &now, const QLocale &locale = QLocale());

    std::optional<MailDraft> draftAt(int row) const;
    const QList<MailDraft> &rows() const { return m_drafts; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void reload();
    // The relative dates keep counting: announces a change of every row's date.
    void tick();

private:
    MailStore &m_store;
    QList<MailDraft> m_drafts;
};

} // namespace pelmar
