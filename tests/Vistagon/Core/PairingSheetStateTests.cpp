// The pairing sheet's decisions, driven by the phone remote with a real server and the phone protocol's client.
#include <gtest/gtest.h>

#include "Vistagon/Core/PairingSheetState.h"
#include "tests/Vistagon/Core/PhoneRemoteFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Content = PairingSheetState::Content;

class PairingSheetStateTest : public test::PhoneRemoteTest {
protected:
    // The sheet is built on a remote that is already on; if turning it on fails, the setup stops
    // before the sheet exists.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(turnOn());
        sheet = std::make_unique<PairingSheetState>(harness.phone, harness.mainExecutor());
    }

    // Sends a phone's request with the code on show, so pairing must be open before the call. It
    // returns once the request has reached the remote; the future stays unanswered until the sheet
    // pairs or refuses.
    std::future<remote::PairingResponse> phoneAsks(const std::string& name) {
        auto future = startPairing(remote.invitation.get()->code, name, "phone-" + name);
        EXPECT_TRUE(harness.settleUntil([&] { return remote.pairingRequest.get().has_value(); }));
        return future;
    }

    std::unique_ptr<PairingSheetState> sheet;
};

TEST_F(PairingSheetStateTest, TheInvitationShowsItsCodeInTwoGroupsAndTheShortKey) {
    sheet->appeared();
    EXPECT_TRUE(remote.showsPairingSheet);
    // Shown before pairing is open: a progress indicator, and the sheet stays.
    EXPECT_EQ(sheet->content(), Content::progress);
    EXPECT_FALSE(sheet->qrCode().has_value());
    harness.run(remote.openPairing());
    EXPECT_TRUE(sheet->open.get());
    EXPECT_EQ(sheet->content(), Content::invitation);
    const auto& invitation = *remote.invitation.get();
    // A space splits the code after its third character, as in "012345" to "012 345".
    EXPECT_EQ(sheet->codeText(), invitation.code.substr(0, 3) + " " + invitation.code.substr(3));
    EXPECT_EQ(PairingSheetState::groupedCode("012345"), "012 345");
    // The line shows the first 16 characters of the key's pin in four groups of four.
    EXPECT_EQ(sheet->keyLine(), "Check that the device shows the key " + invitation.publicKeyPin.substr(0, 4) + " "
                                    + invitation.publicKeyPin.substr(4, 4) + " " + invitation.publicKeyPin.substr(8, 4)
                                    + " " + invitation.publicKeyPin.substr(12, 4) + ".");
    ASSERT_TRUE(sheet->qrCode().has_value());
    // Comparing the sizes shows that a code was made from the invitation's link; the modules
    // themselves are not compared.
    EXPECT_EQ(sheet->qrCode()->size(), QRCode::make(invitation.url())->size());

    // Escape in the invitation closes the sheet; its going closes pairing.
    sheet->escape();
    EXPECT_FALSE(sheet->open.get());
    sheet->disappeared();
    harness.settle();
    EXPECT_FALSE(remote.showsPairingSheet);
    EXPECT_FALSE(remote.server()->isPairingOpen());
}

TEST_F(PairingSheetStateTest, APhoneThatAsksWhileTheCodeIsShownOffersItsNameAndPairUnderItKeepsNoSecondName) {
    sheet->appeared();
    harness.run(remote.openPairing());
    auto asking = phoneAsks("Anna's Phone");
    EXPECT_EQ(sheet->content(), Content::confirmation);
    // The draft is filled because the request came while this sheet was already on show.
    EXPECT_EQ(sheet->nameDraft.get(), "Anna's Phone");
    EXPECT_TRUE(sheet->nameFocused.get());
    EXPECT_EQ(sheet->question(), "Pair “Anna's Phone” with Vistagon?");
    // The draft still equals the name the phone gave, so no custom name is stored beside it.
    sheet->pair();
    ASSERT_TRUE(harness.settleUntil([&] { return ready(asking); }));
    EXPECT_FALSE(asking.get().token.empty());
    EXPECT_FALSE(remote.server()->pairedDevices().front().customName.has_value());
    // The answered invitation is withdrawn: the sheet closes itself.
    EXPECT_FALSE(sheet->open.get());
}

TEST_F(PairingSheetStateTest, EscapeInTheConfirmationRefusesThePhone) {
    sheet->appeared();
    harness.run(remote.openPairing());
    auto asking = phoneAsks("Anna's Phone");
    // An edited draft makes no difference to a refusal: the phone gets an error and no device is
    // stored.
    sheet->setNameDraft("Den Phone");
    sheet->escape();
    ASSERT_TRUE(harness.settleUntil([&] { return ready(asking); }));
    EXPECT_THROW(asking.get(), remote::RemoteError);
    EXPECT_TRUE(remote.server()->pairedDevices().empty());
    EXPECT_FALSE(remote.pairingRequest.get().has_value());
}

TEST_F(PairingSheetStateTest, ARequestWaitingBeforeTheSheetWasShownLeavesTheNameEmptyAndPairsUnderItsOwnName) {
    // Set by hand, because no sheet has appeared yet when the phone asks.
    remote.showsPairingSheet = true;
    harness.run(remote.openPairing());
    auto asking = phoneAsks("Anna's Phone");
    // This sheet state is made after the request arrived. It shows the confirmation at once, but
    // it has not seen the request come in, so the draft stays empty and unfocused.
    PairingSheetState later(harness.phone, harness.mainExecutor());
    later.appeared();
    EXPECT_EQ(later.content(), Content::confirmation);
    EXPECT_EQ(later.nameDraft.get(), "");
    EXPECT_FALSE(later.nameFocused.get());
    // An empty draft does not become the device's name: pairing succeeds and no custom name is
    // stored.
    later.pair();
    ASSERT_TRUE(harness.settleUntil([&] { return ready(asking); }));
    EXPECT_FALSE(asking.get().token.empty());
    EXPECT_FALSE(remote.server()->pairedDevices().front().customName.has_value());
}

TEST_F(PairingSheetStateTest, TheSheetClosesItselfWhenTheInvitationExpires) {
    sheet->appeared();
    harness.run(remote.openPairing());
    // The invitation lasts 300 seconds: at 298 the sheet is still open, and two seconds later it
    // closes without a call from the test.
    harness.advance(298s);
    EXPECT_TRUE(sheet->open.get());
    harness.advance(2s);
    EXPECT_FALSE(sheet->open.get());
}

}  // namespace
}  // namespace vistagon
