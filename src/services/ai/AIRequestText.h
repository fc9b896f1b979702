// What the store's AI requests send and how their answers are read: the fixed instructions,
// the conversation text with its 60,000-character cut, the LinkedIn input and the insight decoder.
#pragma once

#include "models/AIMessageInsights.h"
#include "models/MailMessage.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace pelmar {

class AIRequestText
{
public:
    AIRequestText() = delete;

    static const QString triageInstructions;
    static const QString replyInstructions;
    static const QString linkedInInstructions;
    static inline const QString connectionTestInstructions = QStringLiteral("Return only the word OK.");
    static inline const QString connectionTestInput = QStringLiteral("Test this API connection.");
    static inline const QString messageSeparator = QStringLiteral("\n\n--- NEXT MESSAGE ---\n\n");
    static inline const QString blankObjectiveSentence =
        QStringLiteral("Describe what you want the LinkedIn message to accomplish.");

    // Output-token caps per request kind.
    static constexpr int connectionTestTokens = 16;
    static constexpr int triageTokens = 600;
    static constexpr int replyTokens = 800;
    static constexpr int linkedInTokens = 500;

    // User-perceived characters (grapheme clusters) of conversation text sent at most.
    static constexpr qsizetype conversationCharacterLimit = 60'000;

    // Account id, "|", thread id: keys stored insights and the in-flight set.
    static QString conversationKey(const MailMessage &message);

    // Each message as "From: name <address>", "Date: ", "Subject: ", a blank line and the
    // plain body, joined by the separator and cut to the character limit. The date is
    // the locale's short numeric date and time in the given zone.
    static QString conversationText(const QList<MailMessage> &messages, const QLocale &locale = QLocale::system(),
                                    const QTimeZone &zone = QTimeZone::systemTimeZone());

    // The first `count` grapheme clusters of the text, never splitting one.
    static QString firstCharacters(const QString &text, qsizetype count);

    // Recipient, objective and context trimmed; the tone unchanged. The context line is
    // always present.
    static QString linkedInInput(const QString &recipient, const QString &objective, const QString &tone,
                                 const QString &context);

    // Strips code fences, keeps the outermost braces and decodes the insights record.
    // Throws json::DecodeError with the reason when the text is not such a record.
    static AIMessageInsights decodeInsights(const QString &answer);
};

} // namespace pelmar
