#include "windows/tlogform.h"

#include "unit/logstore.h"
#include "windows/tlogview.h"

#include <QVBoxLayout>

TLogForm::TLogForm(LogStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_memo1(new TLogView(store, this))
{
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("Form1"));
    // An open log window must not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(331, 480);

    m_memo1->setObjectName(QStringLiteral("Memo1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_memo1);
}

TLogForm::~TLogForm() = default;

void TLogForm::setLog(const QString &text)
{
    m_store.append(text);
}

QString TLogForm::Log() const
{
    return m_store.text();
}
