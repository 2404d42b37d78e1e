#include "platform/ui/animation.h"

#include <QCoreApplication>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdlib>

namespace platform::ui {

namespace {
bool& enabledFlag() {
    static bool enabled = std::getenv("PELLAMO_NO_ANIMATIONS") == nullptr;
    return enabled;
}
}  // namespace

bool animationsEnabled() { return enabledFlag(); }
void setAnimationsEnabled(bool enabled) { enabledFlag() = enabled; }

void animate(QWidget* owner, bool animated, std::function<void(double)> step, std::function<void()> done) {
    if (!animated || !animationsEnabled() || !owner) {
        if (step) step(1.0);
        if (done) done();
        return;
    }
    auto* anim = new QVariantAnimation(owner);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kTransitionMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // What the callbacks hold (often the last reference to a controller, whose view owns the
    // animation) must not go while the animation is being deleted: it is let go in a later turn.
    struct Callbacks {
        std::function<void(double)> step;
        std::function<void()> done;
    };
    auto callbacks = std::make_shared<Callbacks>(Callbacks{std::move(step), std::move(done)});
    QObject::connect(anim, &QObject::destroyed, [callbacks] {
        auto held = std::make_shared<Callbacks>(std::move(*callbacks));
        *callbacks = {};
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [held] {}, Qt::QueuedConnection);
    });
    QObject::connect(anim, &QVariantAnimation::valueChanged, anim, [callbacks](const QVariant& v) {
        if (callbacks->step) callbacks->step(v.toDouble());
    });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [callbacks] {
        if (callbacks->step) callbacks->step(1.0);
        if (callbacks->done) callbacks->done();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace platform::ui
