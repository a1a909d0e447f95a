#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An opaque component that stands, in its own parent, over a part of another component and
    follows it: whenever the followed component moves, is resized, shown, hidden or given
    another parent, follow() places or hides the part again. It takes no mouse (the component
    it stands for does) and is not seen by accessibility. Message thread only. */
class FollowingPart : public juce::Component,
                      private juce::ComponentListener
{
public:
    explicit FollowingPart (juce::Component& componentToFollow) : followed (componentToFollow)
    {
        setOpaque (true);
        setInterceptsMouseClicks (false, false);
        setAccessible (false);
        followed.addComponentListener (this);
    }

    ~FollowingPart() override { followed.removeComponentListener (this); }

protected:
    /** Places or hides the part as the followed component now stands. */
    virtual void follow() = 0;

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override { follow(); }
    void componentVisibilityChanged (juce::Component&) override { follow(); }
    void componentParentHierarchyChanged (juce::Component&) override { follow(); }

    juce::Component& followed;

    JUCE_DECLARE_NON_COPYABLE (FollowingPart)
};
