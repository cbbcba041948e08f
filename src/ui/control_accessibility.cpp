/*
 * Gives buttons, sliders and combo boxes an accessible interface of their own, through a factory
 * registered with QAccessible. The factory answers for a control that carries Accessible attached
 * properties and returns null for other objects, which leaves them to Qt. The interface stores no
 * state: each query reads the item or its attached object afresh, so the two cannot drift from
 * what QML shows. Actions go the opposite way, as methods and signals invoked by name on those
 * same objects. The enabledChanged connection is the one thing it reports unasked.
 */
#include "ui/control_accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QQuickItem>
#include <QQuickWindow>

namespace quenvar {

namespace {

// The object behind QML's `Accessible` attached properties (name, role, states, action signals),
// a child of the item once the item has one.
QObject *accessibleAttached(const QQuickItem *item)
{
    // The attached type is private to Qt Quick, so it is recognised by its exact class name. Null
    // means that QML set nothing, and callers have to allow for it.
    for (QObject *child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
    return nullptr;
}

bool isControl(const QObject *object)
{
    // inherits() also looks through the base classes, so a Switch, or a type defined in QML on top
    // of Button, matches as an abstract button.
    return object->inherits("QQuickAbstractButton") || object->inherits("QQuickSlider")
           || object->inherits("QQuickComboBox");
}

// A control has no accessible children: its name says what it holds.
class ControlAccessible : public QAccessibleObject, public QAccessibleActionInterface, public QAccessibleValueInterface {
public:
    explicit ControlAccessible(QQuickItem *item) : QAccessibleObject(item)
    {
        // Greyed out or back: screen readers hear of it as it happens.
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            // In this event a set bit means "this changed", not "this is now true", so disabled is
            // set in both directions and the listener asks state() for the new value. The lambda
            // holds the item and not this interface, so it does not depend on how long the
            // interface lives.
            QAccessible::State changed;
            changed.disabled = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    // The cast holds because the constructor takes nothing but a QQuickItem. The methods below use
    // the result unchecked, so they need the item to be alive.
    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }
    QVariant attached(const char *name) const
    {
        // An invalid QVariant converts to an empty string, 0 or false, so callers read a missing
        // attached object as "not set" without a check of their own.
        const QObject *a = accessibleAttached(item());
        return a ? a->property(name) : QVariant();
    }

    QWindow *window() const override { return item()->window(); }
    QAccessibleInterface *parent() const override
    {
        // The nearest accessible item above, or the window for the window's root.
        for (QQuickItem *p = item()->parentItem(); p; p = p->parentItem()) {
            // Tested before the attached object, so the walk ends at the window whatever the
            // content item carries. Plain layout items on the way are passed over.
            if (item()->window() && p == item()->window()->contentItem())
                return QAccessible::queryAccessibleInterface(item()->window());
            if (accessibleAttached(p)) return QAccessible::queryAccessibleInterface(p);
        }
        // The item is in no window and nothing above it is accessible.
        return nullptr;
    }
    // These four answers must agree: with a count above 0, a screen reader would ask child() and
    // get null.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            // As set in QML; else the control's text, as Qt gives it.
            const QString name = attached("name").toString();
            return name.isEmpty() ? item()->property("text").toString() : name;
        }
        case QAccessible::Description: return attached("description").toString();
        case QAccessible::Value:
            // Only a combo box has a text value; a slider gives its number through the value
            // interface below.
            return role() == QAccessible::ComboBox ? item()->property("displayText").toString() : QString();
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const QQuickItem *i = item();
        if (!i->window() || !i->isVisible()) return {};
        // Two steps: item to window coordinates, then window to screen, which is what
        // accessibility clients expect.
        const QPoint topLeft = i->window()->mapToGlobal(i->mapToScene(QPointF(0, 0))).toPoint();
        return QRect(topLeft, QSize(int(i->width()), int(i->height())));
    }

    QAccessible::Role role() const override
    {
        // As set in QML; else the control's own, as Qt gives it.
        const int r = attached("role").toInt();
        // NoRole is 0, the same number toInt() gives when nothing is set, so both cases fall
        // through to the class checks.
        if (r != QAccessible::NoRole) return QAccessible::Role(r);
        const QQuickItem *i = item();
        if (i->inherits("QQuickSlider")) return QAccessible::Slider;
        if (i->inherits("QQuickComboBox")) return QAccessible::ComboBox;
        if (i->inherits("QQuickSwitch") || i->inherits("QQuickCheckBox")) return QAccessible::CheckBox;
        if (i->inherits("QQuickRadioButton")) return QAccessible::RadioButton;
        if (i->inherits("QQuickMenuItem")) return QAccessible::MenuItem;
        // SwitchDelegate and CheckDelegate derive from ItemDelegate, not from Switch or CheckBox,
        // so they end up here as list items.
        if (i->inherits("QQuickItemDelegate")) return QAccessible::ListItem;
        return QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        const QQuickItem *i = item();
        QAccessible::State st;
        // isVisible() already takes the parents into account, but opacity() is the item's own. The
        // walk finds a transparent ancestor: a button at opacity 1 on a page at opacity 0 is
        // reported as invisible.
        bool shown = i->window() && i->window()->isVisible();
        for (const QQuickItem *p = i; p && shown; p = p->parentItem())
            shown = p->isVisible() && !qFuzzyIsNull(p->opacity());
        st.invisible = !shown;
        // isEnabled() is the effective value, so a control inside a disabled parent counts as
        // disabled too.
        st.disabled = !i->isEnabled();
        st.focusable = i->activeFocusOnTab();
        st.focused = i->hasActiveFocus();
        st.checkable = attached("checkable").toBool();
        st.checked = attached("checked").toBool();
        st.pressed = attached("pressed").toBool();
        if (role() == QAccessible::ComboBox) st.editable = i->property("editable").toBool();
        return st;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The caller casts the void pointer straight back to the interface type. With several base
        // classes their addresses differ, so each cast must name the right base; a bare "this"
        // would point at the wrong one.
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface *>(this);
        if (t == QAccessible::ValueInterface && role() == QAccessible::Slider)
            return static_cast<QAccessibleValueInterface *>(this);
        return nullptr;
    }

    // ---- actions: the QML's own Accessible handlers, as Qt runs them; a slider steps and says so
    QStringList actionNames() const override
    {
        if (role() == QAccessible::Slider) return {increaseAction(), decreaseAction()};
        if (attached("checkable").toBool()) return {pressAction(), toggleAction()};
        return {pressAction()};
    }
    void doAction(const QString &name) override
    {
        QQuickItem *i = item();
        if (!i->isEnabled()) return;
        QObject *a = accessibleAttached(i);
        if (role() == QAccessible::Slider && (name == increaseAction() || name == decreaseAction())) {
            // increase() and decrease() change the value without emitting moved, the signal for a
            // change made by the user, so it is raised here to run the QML handler.
            QMetaObject::invokeMethod(i, name == increaseAction() ? "increase" : "decrease");
            QMetaObject::invokeMethod(i, "moved");
            return;
        }
        if (!a) return;
        if (name == pressAction()) QMetaObject::invokeMethod(a, "pressAction");
        else if (name == toggleAction()) QMetaObject::invokeMethod(a, "toggleAction");
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // ---- value (sliders)
    QVariant currentValue() const override { return item()->property("value"); }
    void setCurrentValue(const QVariant &value) override
    {
        if (!item()->isEnabled()) return;
        // Like a step, a value written from code does not raise moved by itself.
        item()->setProperty("value", value);
        QMetaObject::invokeMethod(item(), "moved");
    }
    QVariant maximumValue() const override { return item()->property("to"); }
    QVariant minimumValue() const override { return item()->property("from"); }
    QVariant minimumStepSize() const override { return item()->property("stepSize"); }
};

QAccessibleInterface *controlFactory(const QString &className, QObject *object)
{
    // Decided once, at the object's own class; anything else is Qt's.
    if (!object || className != QLatin1String(object->metaObject()->className()) || !isControl(object)) return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    // Without an attached object there is no name or role from QML to pass on, so the item is left
    // to Qt.
    if (!item || !accessibleAttached(item)) return nullptr;
    // QAccessible caches the interface and deletes it; nothing here may keep or free it.
    return new ControlAccessible(item);
}

} // namespace

void installControlAccessibility()
{
    // Interfaces that Qt has already created stay in its cache, so a control asked about before
    // this call would keep the one it has.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(controlFactory);
}

} // namespace quenvar
