#include "app/labeleditor.h"

#include "app/eventhook.h"
#include "app/trelaypanel.h"
#include "config/cp1252.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "unit/switchunit.h"

#include <QFile>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <functional>

namespace {

// Refuses, as they are typed or pasted, the characters a configuration file (Windows-1252) cannot
// hold: saved, they would come back as '?'. Characters the label already held when the edit opened
// stay editable, and a current file with a byte-order mark (UTF-8 or UTF-16, which a save keeps)
// holds every character. refused names the first character turned away.
class SavableTextValidator final : public QValidator {
public:
    using QValidator::QValidator;
    QString opening;
    bool anyCharacter = false;
    std::function<void(char32_t)> refused;

    State validate(QString &input, int &) const override
    {
        if (anyCharacter)
            return Acceptable;
        for (qsizetype from = 0; from < input.size();) {
            const qsizetype at = Cp1252::firstUnencodable(QStringView(input).sliced(from));
            if (at < 0)
                break;
            const QStringView rest = QStringView(input).sliced(from + at);
            const char32_t c = rest.toUcs4().constFirst();
            const qsizetype width = QChar::requiresSurrogates(c) ? 2 : 1;
            if (!opening.contains(rest.first(width))) {
                if (refused)
                    refused(c);
                return Invalid;
            }
            from += at + width;
        }
        return Acceptable;
    }
};

// What the editor opens with: a QLineEdit holds at most maxLength() characters (32767) and would
// cut a longer label to that, so such a label opens with its start (no pair of UTF-16 units split).
QString editableText(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    QString head = text.first(maxLength);
    if (head.back().isHighSurrogate())
        head.chop(1);
    return head;
}

// Whether the file starts with a byte-order mark: a save into it keeps that encoding, which holds
// every character.
bool holdsAnyCharacter(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(3);
    return start.startsWith("\xEF\xBB\xBF") || start.startsWith("\xFF\xFE") || start.startsWith("\xFE\xFF");
}

} // namespace

LabelEditor::LabelEditor(SwitchUnit &unit, TRelayPanel *panel)
    : m_unit(unit)
    , m_panel(panel)
{
    m_edit = new QLineEdit;
    m_edit->setObjectName(QStringLiteral("Edit"));
    m_edit->setPlaceholderText(QStringLiteral("enter label text"));
    m_edit->resize(100, 22);
    m_proxy = panel->scene()->addWidget(m_edit);
    m_proxy->setObjectName(QStringLiteral("EditProxy"));
    m_proxy->setTransformOriginPoint(0, 22);
    // Drawn above the diagrams, so that the leads painted over a label do not cross the text being typed.
    m_proxy->setZValue(10);
    // The editor takes the label's own height (17), below a line edit's usual minimum.
    m_edit->setMinimumSize(0, 0);
    m_proxy->setMinimumSize(0, 0);
    m_proxy->hide();
    m_validator = new SavableTextValidator(m_edit);
    static_cast<SavableTextValidator *>(m_validator)->refused = [this](char32_t c) {
        const QString code = QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        const QString why =
            QStringLiteral("Label text refused: character U+%1 (%2): a configuration file cannot hold it")
                .arg(code, QString::fromUcs4(&c, 1));
        m_unit.appendLog(why);
        // Beside the editor, where the user looks: the character did not appear.
        QToolTip::showText(m_edit->mapToGlobal(QPoint(0, m_edit->height())), why, m_edit);
    };
    m_edit->setValidator(m_validator);

    m_keyHook = EventHook::install(m_edit, [this](QEvent *event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int pressed = static_cast<QKeyEvent *>(event)->key();
        int key = pressed;
        keyDown(key);
        if (key == pressed)
            return false;
        // Accepted as well, so that neither the panel nor the window sees the key afterwards.
        event->accept();
        return true;
    });
}

LabelEditor::~LabelEditor()
{
    delete m_keyHook.data();
}

void LabelEditor::open(TRelayFrame *frame, TLabelItem *label)
{
    if (m_inEditMode)
        submit(m_unit.options().bDefaultToESC);
    if (m_inEditMode)
        return;
    m_labelBeingEdited = label;

    // Panel coordinates; the frames all stand at y = 0, so only the frame's x is added.
    const QSizeF size = label->size();
    m_proxy->setPos(label->x() + frame->x(), label->y());
    m_proxy->resize(size);
    m_edit->setFont(label->font());
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Text, Qt::black);
    m_edit->setPalette(pal);
    m_edit->setAlignment(Qt::Alignment(label->alignment()));
    // Turned like the label, about the same pivot: its bottom-left corner.
    m_proxy->setTransformOriginPoint(0, size.height());
    m_proxy->setRotation(label->rotation());

    m_proxy->show();
    label->hide();

    // Keys reach the line edit through the view, the scene's focus item and the proxy.
    m_panel->setFocus(Qt::MouseFocusReason);
    m_proxy->setFocus(Qt::MouseFocusReason);
    m_edit->setFocus(Qt::MouseFocusReason);

    static_cast<SavableTextValidator *>(m_validator)->opening = label->text();
    static_cast<SavableTextValidator *>(m_validator)->anyCharacter =
        holdsAnyCharacter(m_unit.currentConfigFilePath());
    m_edit->setText(editableText(label->text(), m_edit->maxLength()));
    m_edit->selectAll();
    m_inEditMode = true;
}

void LabelEditor::submit(bool bCancel)
{
    if (!m_inEditMode || !m_labelBeingEdited)
        return;
    m_inEditMode = false;
    if (!bCancel) {
        // Taken as typed: no trimming, and an empty or unchanged text counts as a change too. A label
        // too long for the editor keeps its whole text when the start it opened with is unchanged;
        // a changed text replaces it, as typing over the selected text does.
        QString text = m_edit->text();
        const QString whole = m_labelBeingEdited->text();
        if (whole.size() > text.size() && text == editableText(whole, m_edit->maxLength()))
            text = whole;
        bool told = false;
        if (auto *frame = qobject_cast<TRelayFrame *>(m_labelBeingEdited->parentObject())) {
            const auto &labels = frame->labels();
            const auto it = std::find(labels.begin(), labels.end(), m_labelBeingEdited);
            if (it != labels.end()) {
                m_unit.setLabelText(frame->RelayIndex(), LabelId(it - labels.begin()), text);
                told = true;
            }
        }
        if (!told) {
            m_labelBeingEdited->setText(text);
            m_unit.setLabelsChanged(true);
        }
    }
    m_labelBeingEdited->show();
    m_proxy->hide();
}

void LabelEditor::keyDown(int &Key)
{
    switch (Key) {
    case Qt::Key_Escape:
        submit(true);
        Key = 0;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        submit(false);
        Key = 0;
        break;
    default: break;
    }
}
