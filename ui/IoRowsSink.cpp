/*
 * Copies decoded channel values into the window's widgets, finding each widget by channel; at()
 * throws std::out_of_range for a channel outside the array.
 */
#include "IoRowsSink.h"

#include <QCheckBox>
#include <QLineEdit>

// Keeps references to the caller's arrays, not copies, so the arrays must outlive the sink.
IoRowsSink::IoRowsSink(const Boxes &outputs, const Boxes &inputs, const Fields &counters)
    : m_outputs(outputs)
    , m_inputs(inputs)
    , m_counters(counters)
{
}

void IoRowsSink::setOutput(int channel, bool on)
{
    m_outputs.at(std::size_t(channel))->setChecked(on);
}

void IoRowsSink::setInput(int channel, bool on)
{
    m_inputs.at(std::size_t(channel))->setChecked(on);
}

void IoRowsSink::setCounter(int channel, std::string_view text)
{
    QLineEdit *field = m_counters.at(std::size_t(channel));
    const QString value = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Polling repeats the same values; leave an unchanged field alone.
    if (field->text() != value)
        field->setText(value);
}
