#pragma once

#include <QCheckBox>
#include <QPixmap>

#include <cstdint>
#include <vector>

class GroupBackdrop;

// A check box that keeps what it painted. A box in the I/O rows toggles with
// every reply that changes it, and painting a check box lays out its caption
// anew each time, which costs far more than the box itself. Standing in
// front of its group's backdrop, it paints each look it has once (off, on,
// with focus, under the mouse...) and shows it again from then on.
class CachedCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

    // Without a backdrop in use the box paints as any check box does.
    void setBackdrop(GroupBackdrop *backdrop);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Everything a painting depends on besides the box's state.
    struct Context
    {
        QSize size;
        qreal ratio = 1;
        QString text;
        QString fontKey;
        qint64 iconKey = 0;
        qint64 paletteKey = 0;
        const QStyle *style = nullptr;
        bool enabled = true; // the disabled looks go once the box is enabled, and back
        Qt::LayoutDirection direction = Qt::LeftToRight;
        std::uint64_t backdrop = 0;

        bool operator==(const Context &) const = default;
    };
    struct Look
    {
        int state;
        QPixmap pixmap;
    };

    Context currentContext() const;
    QPixmap paintLook(const QStyleOptionButton &option, const Context &context);

    // A box has a handful of looks; a bound keeps an odd style's many
    // states from piling up.
    static constexpr std::size_t kMaxLooks = 16;

    GroupBackdrop *m_backdrop = nullptr;
    Context m_context;
    std::vector<Look> m_looks;
};
