// The console window: its controls, the twelve I/O rows, and what the module
// session tells of the link. The operator's commands live in Unit1Commands.cpp.
#include "Unit1.h"

#include "ui_Unit1.h"

#include "CaptionFit.h"
#include "Guarded.h"
#include "HistoryButton.h"
#include "IntConversion.h"
#include "LinkMonitor.h"
#include "ModuleSession.h"
#include "ModuleState.h"
#include "OutputCheckBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <type_traits>
#include <utility>

namespace {

// Rows are 24 pixels apart inside the I/O group.
constexpr int kRowPitch = 24;

// The form's font: 8 points, as the layout's pixel sizes were drawn for.
constexpr int kFontPointSize = 8;

// Least room between a caption and the next column, and around the groups.
constexpr int kColumnGap = 6;
constexpr int kMargin = 16;

template<typename Table>
std::vector<QWidget *> column(const Table &table, std::initializer_list<QWidget *> more)
{
    std::vector<QWidget *> widgets(table.begin(), table.end());
    widgets.insert(widgets.end(), more);
    return widgets;
}

template<typename Widget>
Widget *createRowControl(QWidget *parent, const QString &name, int n, QRect geometry)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(name + QString::number(n));
    widget->setGeometry(geometry);
    widget->setVisible(true);
    return widget;
}

// Connects a signal to a handler of the form; the handler's errors go to the
// application's error handler.
template<typename Sender, typename Signal, typename Form, typename... Args>
void connectHandler(Sender *sender, Signal signal, Form *form, void (Form::*handler)(Args...))
{
    QObject::connect(sender, signal, form, [form, handler](Args... args) {
        runGuarded([&] { (form->*handler)(args...); });
    });
}

} // namespace

Tmirad_ascii_server::Tmirad_ascii_server(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::Tmirad_ascii_server>())
    , m_session(new ModuleSession([this] { return password(); }, this))
{
    m_ui->setupUi(this);
    QFont formFont = font();
    formFont.setPointSize(kFontPointSize);
    setFont(formFont);
    // The form's designed place on the screen, where the window opens unless
    // the operator's own place was kept from the last run.
    move(292, 220);
    FormCreate();
    fitCaptions();
    // Smaller than the form, controls would vanish past its edges.
    setMinimumSize(size());
    ErrorReporter::instance().setWindow(this);
    m_monitor = new LinkMonitor(*this, *m_session);
    m_history = new HistoryButton(*this);
    connectHandlers();
}

Tmirad_ascii_server::~Tmirad_ascii_server()
{
    // The view shows the session's record, and the session tells the window
    // until it is gone: both go while the window is whole.
    delete m_monitor;
    delete m_session;
}

void Tmirad_ascii_server::FormCreate()
{
    setStatus(QStringLiteral("No Connection"));
    m_ui->bt_listenstop->setEnabled(false);
    m_ui->gb_io->setEnabled(false);

    for (int n = 0; n < kChannels; ++n)
        createOutputRow(n);
    for (int n = 0; n < kChannels; ++n)
        createIoRow(n);
    applyTabOrder();
}

void Tmirad_ascii_server::createOutputRow(int n)
{
    const int boxTop = kRowPitch * n + 24;
    auto *box = createRowControl<OutputCheckBox>(m_ui->gb_io, QStringLiteral("cb_output"), n, {16, boxTop, 73, 17});
    box->setText(QStringLiteral("Output%1").arg(n));
    cb_output[n] = box;
}

void Tmirad_ascii_server::createIoRow(int n)
{
    QWidget *group = m_ui->gb_io;
    const int boxTop = kRowPitch * n + 24;

    cb_input[n] = createRowControl<SwitchCheckBox>(group, QStringLiteral("cb_input"), n, {104, boxTop, 73, 17});
    cb_input[n]->setText(QStringLiteral("Input%1").arg(n));

    lb_counter[n] = createRowControl<QLabel>(group, QStringLiteral("lb_counter"), n, {184, boxTop, 73, 17});
    lb_counter[n]->setText(QStringLiteral("Counter%1").arg(n));
    // Only as wide as its text: the form's 73 pixels would reach under the
    // field beside it, and every change of the field would repaint the caption.
    lb_counter[n]->resize(lb_counter[n]->sizeHint().width(), lb_counter[n]->height());

    ed_counter[n] = createRowControl<QLineEdit>(group, QStringLiteral("ed_counter"), n, {240, kRowPitch * n + 18, 65, 21});
    ed_counter[n]->setText(QStringLiteral("0"));

    bt_counter_read[n] =
        createRowControl<QPushButton>(group, QStringLiteral("bt_counter_read"), n, {312, kRowPitch * n + 16, 49, 25});
    bt_counter_read[n]->setText(QStringLiteral("Read"));

    bt_counter_clear[n] =
        createRowControl<QPushButton>(group, QStringLiteral("bt_counter_clear"), n, {368, kRowPitch * n + 16, 49, 25});
    bt_counter_clear[n]->setText(QStringLiteral("Clear"));
}

void Tmirad_ascii_server::applyTabOrder()
{
    // The fixed controls of each group first, then the rows in creation order.
    std::vector<QWidget *> chain = {
        m_ui->bt_counter_readall, m_ui->bt_counter_clearall, m_ui->bt_inputs_read, m_ui->bt_outputs_read,
        m_ui->cb_output_polling,  m_ui->cb_input_polling,    m_ui->cb_counter_polling, m_ui->ed_interval,
    };
    chain.insert(chain.end(), cb_output.begin(), cb_output.end());
    for (int n = 0; n < kChannels; ++n)
        chain.insert(chain.end(), {cb_input[n], ed_counter[n], bt_counter_read[n], bt_counter_clear[n]});
    chain.insert(chain.end(), {m_ui->ed_port, m_ui->bt_listen, m_ui->bt_listenstop, m_ui->ed_password});

    for (std::size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void Tmirad_ascii_server::fitCaptions()
{
    QWidget *io = m_ui->gb_io;
    QWidget *connection = m_ui->gb_connection;
    std::vector<QWidget *> controls;
    for (QWidget *group : {io, connection}) {
        const auto children = group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        controls.insert(controls.end(), children.begin(), children.end());
    }
    CaptionFit::widenToText(controls);

    const int shift = CaptionFit::separateColumns(
        {
            column(cb_output, {m_ui->bt_outputs_read, m_ui->cb_output_polling}),
            column(cb_input, {m_ui->bt_inputs_read, m_ui->cb_input_polling}),
            column(lb_counter, {m_ui->lb_counterall, m_ui->Label1}),
            column(ed_counter, {m_ui->ed_interval}),
            column(bt_counter_read, {m_ui->bt_counter_readall, m_ui->cb_counter_polling}),
            column(bt_counter_clear, {m_ui->bt_counter_clearall}),
        },
        kColumnGap);

    // The Listen buttons stay on the right edge of their group.
    for (QWidget *button : {static_cast<QWidget *>(m_ui->bt_listen), static_cast<QWidget *>(m_ui->bt_listenstop)})
        button->move(button->x() + shift, button->y());

    int groupWidth = io->width() + shift;
    for (QWidget *widget : controls)
        groupWidth = std::max(groupWidth, widget->geometry().right() + 1 + kMargin);
    io->resize(groupWidth, io->height());
    connection->resize(groupWidth, connection->height());
    resize(std::max(width(), io->geometry().right() + 1 + kMargin), height());
}

void Tmirad_ascii_server::connectHandlers()
{
    using Form = Tmirad_ascii_server;

    connectHandler(m_ui->bt_listen, &QPushButton::clicked, this, &Form::bt_listenClick);
    connectHandler(m_ui->bt_listenstop, &QPushButton::clicked, this, &Form::bt_listenstopClick);
    connectHandler(m_session, &ModuleSession::listening, this, &Form::ServerSocket1Listen);
    connectHandler(m_session, &ModuleSession::moduleServed, this, &Form::ServerSocket1Accept);
    // Straight to the boxes: setting them cannot fail.
    connect(m_session, &ModuleSession::replyDecoded, this, &Form::ServerSocket1ClientRead);
    connectHandler(m_session, &ModuleSession::moduleLeft, this, &Form::ServerSocket1ClientDisconnect);
    connectHandler(m_session, &ModuleSession::failed, this, &Form::ServerSocket1Error);

    connectHandler(m_ui->bt_outputs_read, &QPushButton::clicked, this, &Form::bt_outputs_readClick);
    connectHandler(m_ui->bt_inputs_read, &QPushButton::clicked, this, &Form::bt_inputs_readClick);
    connectHandler(m_ui->bt_counter_readall, &QPushButton::clicked, this, &Form::bt_counter_readallClick);
    connectHandler(m_ui->bt_counter_clearall, &QPushButton::clicked, this, &Form::bt_counter_clearallClick);
    for (QCheckBox *polling : {m_ui->cb_output_polling, m_ui->cb_input_polling, m_ui->cb_counter_polling})
        connectHandler(polling, &QCheckBox::toggled, this, &Form::cb_pollingClick);
    connectHandler(m_ui->ed_interval, &QLineEdit::textChanged, this, &Form::ed_intervalChange);

    for (int n = 0; n < kChannels; ++n) {
        connect(bt_counter_read[n], &QPushButton::clicked, this, [this, n] { runGuarded([&] { bt_counter_readClick(n); }); });
        connect(bt_counter_clear[n], &QPushButton::clicked, this,
                [this, n] { runGuarded([&] { bt_counter_clearClick(n); }); });
        OutputCheckBox *output = cb_output[n];
        connect(output, &OutputCheckBox::mouseUp, this, [this, n] { runGuarded([&] { cb_outputMouseUp(n); }); });
        connect(output, &OutputCheckBox::toggledByKeyboard, this,
                [this, n] { runGuarded([&] { cb_outputKeyToggle(n); }); });
    }
}

// ---- Connection ------------------------------------------------------------

void Tmirad_ascii_server::bt_listenClick()
{
    if (!m_listenRefusal.isEmpty()) {
        ErrorReporter::instance().showWarning(m_listenRefusal);
        return;
    }
    const QString portText = m_ui->ed_port->text();
    if (portText.isEmpty()) {
        ErrorReporter::instance().showMessage(QStringLiteral("No local port!"));
        return;
    }
    m_session->listen(protocol::StrToInt(portText.toStdString()));
}

void Tmirad_ascii_server::ServerSocket1Listen()
{
    setStatus(QStringLiteral("Listening"));
    m_ui->gb_io->setEnabled(false);
    m_ui->bt_listenstop->setEnabled(true);
    m_ui->bt_listen->setEnabled(false);
}

void Tmirad_ascii_server::ServerSocket1Accept(const std::string &address)
{
    // Values an earlier module told are not this one's.
    if (m_moduleServedBefore)
        showNotKnown();
    m_moduleServedBefore = true;
    setStatus(QStringLiteral("Connected to ") + QString::fromStdString(address));
    m_ui->gb_io->setEnabled(true);
}

void Tmirad_ascii_server::ServerSocket1ClientRead(const ModuleState &named)
{
    // Every channel a reply names is set, changed or not: a box the operator
    // toggled goes back when the module says the old value. Setting a box
    // sends nothing: only the operator switches.
    forEachValue(named, [this](protocol::Group group, int n, const auto &value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
            SwitchCheckBox *box = group == protocol::Group::Output ? cb_output[n] : cb_input[n];
            box->showSwitch(value);
        } else {
            // Polling repeats the same values; an unchanged field is left alone.
            const QString counter = QString::fromStdString(value);
            if (ed_counter[n]->text() != counter)
                ed_counter[n]->setText(counter);
        }
    });
}

void Tmirad_ascii_server::ServerSocket1ClientDisconnect()
{
    setStatus(QStringLiteral("Listening"));
    m_ui->gb_io->setEnabled(false);
    m_ui->bt_listenstop->setEnabled(true);
}

void Tmirad_ascii_server::ServerSocket1Error(const SessionFailure &failure)
{
    const QString text = QString::fromStdString(failureText(failure));
    switch (failure.kind) {
    case SessionFailure::Kind::LinkFailed:
        // The system gave up on the link (a module that lost power or stopped
        // reading); the connection is let go right after, as if the module left.
    case SessionFailure::Kind::AcceptFailed:
        // The server keeps listening and tries again shortly; the operator hears once.
    case SessionFailure::Kind::Error:
        ErrorReporter::instance().reportError(text);
        return;
    case SessionFailure::Kind::AuditLogStopped:
        // A message box, not an error box: the reporter drops an error raised
        // while another error box is open, and a full disk often comes with
        // other trouble; the log must not stop unseen.
        ErrorReporter::instance().showMessage(text + QStringLiteral(". The console goes on without it."));
        return;
    }
}

void Tmirad_ascii_server::bt_listenstopClick()
{
    m_session->stopListening();
    m_ui->bt_listenstop->setEnabled(false);
    m_ui->bt_listen->setEnabled(true);
    // With every connection gone, nothing in the I/O group could reach a module.
    setStatus(QStringLiteral("No Connection"));
    m_ui->gb_io->setEnabled(false);
}

// ---- Helpers ---------------------------------------------------------------

void Tmirad_ascii_server::showNotKnown()
{
    // Each channel stays not known until a reply names it: the boxes in
    // their stock partly checked look, the counter fields empty.
    for (int n = 0; n < kChannels; ++n) {
        cb_output[n]->showNotKnown();
        cb_input[n]->showNotKnown();
        ed_counter[n]->clear();
    }
}

void Tmirad_ascii_server::setModuleAddress(const QString &address)
{
    m_session->setModuleAddress(address.toStdString());
}

void Tmirad_ascii_server::setLogFolder(const QString &folder)
{
    m_session->setLogFolder(folder);
}

void Tmirad_ascii_server::setListenRefusal(const QString &reason)
{
    m_listenRefusal = reason;
}

QLineEdit *Tmirad_ascii_server::portField() const
{
    return m_ui->ed_port;
}

QLineEdit *Tmirad_ascii_server::intervalField() const
{
    return m_ui->ed_interval;
}

void Tmirad_ascii_server::tickPolling(bool outputs, bool inputs, bool counters)
{
    const std::pair<bool, QCheckBox *> boxes[] = {
        {outputs, m_ui->cb_output_polling},
        {inputs, m_ui->cb_input_polling},
        {counters, m_ui->cb_counter_polling},
    };
    for (const auto &[tick, box] : boxes) {
        if (tick)
            box->setChecked(true);
    }
}

void Tmirad_ascii_server::pressListen()
{
    m_ui->bt_listen->click();
}

void Tmirad_ascii_server::setStatus(const QString &text)
{
    statusBar()->showMessage(text);
}
