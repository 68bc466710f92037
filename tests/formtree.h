#pragma once
// Compact text form of a layout tree, for comparing generated forms with their design.
#include <QLayout>
#include <QMetaEnum>
#include <QSpacerItem>
#include <QWidget>

inline QString policyName(QSizePolicy::Policy p)
{
    return QString::fromLatin1(QMetaEnum::fromType<QSizePolicy::Policy>().valueToKey(p));
}

// "Class#name(spacing;l,t,r,b)[item, ...]"; spacers as "spacer WxH HPolicy/VPolicy";
// widgets as their object name. Spacing and margins only where `withMetrics`.
inline QString describeLayout(QLayout *layout, bool withMetrics = true)
{
    QString s = QString::fromLatin1(layout->metaObject()->className()) + "#" + layout->objectName();
    if (withMetrics) {
        const QMargins m = layout->contentsMargins();
        s += QString("(%1;%2,%3,%4,%5)").arg(layout->spacing()).arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
    }
    QStringList items;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QSpacerItem *sp = item->spacerItem()) {
            const QSizePolicy pol = sp->sizePolicy();
            items << QString("spacer %1x%2 %3/%4").arg(sp->sizeHint().width()).arg(sp->sizeHint().height())
                         .arg(policyName(pol.horizontalPolicy()), policyName(pol.verticalPolicy()));
        } else if (item->widget()) {
            items << item->widget()->objectName();
        } else if (item->layout()) {
            items << describeLayout(item->layout(), withMetrics);
        }
    }
    return s + "[" + items.join(", ") + "]";
}
