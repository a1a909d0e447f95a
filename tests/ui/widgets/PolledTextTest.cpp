#include "ui/widgets/PolledText.h"

#include <gtest/gtest.h>

TEST (PolledText, ShowsAStoredValueOnlyWhenItChangedSoATypedTextWaitsForItsCommit)
{
    juce::TextEditor field;
    PolledText shown;
    shown.show (field, "9595");
    EXPECT_EQ (field.getText(), "9595") << "the first refresh shows the stored value";

    // Typed, and the focus gone: the field's commit comes on a later message, after refreshes
    // that find the stored value as it was.
    field.setText ("8100", false);
    shown.show (field, "9595");
    shown.show (field, "9595");
    EXPECT_EQ (field.getText(), "8100");

    // The commit stored it (or put the stored value back): the refresh follows what is stored.
    shown.show (field, "8100");
    EXPECT_EQ (field.getText(), "8100");
    shown.show (field, "8000");
    EXPECT_EQ (field.getText(), "8000") << "a value changed elsewhere shows";
}
