// The phone remote on this computer: its lifecycle and its pairing, with the real server on loopback and the phone
// protocol's own client.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Vistagon/Core/PairingSheetState.h"
#include "tests/Vistagon/Core/PhoneRemoteFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using StatusState = PhoneRemote::Status::State;

using PhoneRemoteLifecycleTest = test::PhoneRemoteTest;

// An observer collects the state changes, because their number tells one start from two: a second
// server would add another starting and on to the list.
TEST_F(PhoneRemoteLifecycleTest, TwoQueuedStartsMakeOneServerAndAStopQueuedDuringAStartEndsOff) {
    std::vector<StatusState> seen;
    // The observer hears changes only, not the state at the time it is added, so the first entry
    // is starting and not off.
    const auto watching = remote.status.observe([&] { seen.push_back(remote.status->state); });
    // The setter's start and the model's start at launch, one behind the other.
    harness.defaults->setBool("phoneRemoteEnabled", true);
    // Nothing runs the harness between the two calls, so the second start is asked for before the
    // first has finished.
    remote.applyEnabled();
    remote.applyEnabled();
    ASSERT_TRUE(harness.settleUntil([&] { return remote.status->state == StatusState::on; }));
    // Reaching on proves only the first start. Settling lets the second one run out, so that
    // anything it added would be in the list before it is compared.
    harness.settle();
    EXPECT_EQ(seen, (std::vector<StatusState>{StatusState::starting, StatusState::on}));
    // Holding the server keeps it comparable by pointer, and lets the test ask it whether it still
    // runs after the remote was turned off.
    const auto server = remote.server();
    ASSERT_TRUE(server && server->isRunning());
    // The same value again writes and starts nothing.
    remote.setEnabled(true);
    harness.settle();
    EXPECT_EQ(remote.server(), server);

    remote.setEnabled(false);
    // The list is cleared only once off has been reported, so that the three entries awaited below
    // all belong to the next start.
    ASSERT_TRUE(harness.settleUntil([&] { return remote.status->state == StatusState::off; }));
    EXPECT_FALSE(server->isRunning());
    seen.clear();
    // Turned off while a start runs: the stop waits for it, then has the last word.
    const auto turningOff = remote.status.observe([&] {
        // This turns the remote off from inside the notification of its own start, the earliest
        // moment at which a stop can meet a start that is still running.
        if (remote.status->state == StatusState::starting)
            remote.setEnabled(false);
    });
    remote.setEnabled(true);
    // Waits for the number of changes and not for the state off, which still holds before the
    // start begins and would end the wait at once.
    ASSERT_TRUE(harness.settleUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<StatusState>{StatusState::starting, StatusState::on, StatusState::off}));
    EXPECT_EQ(remote.server(), nullptr);
    EXPECT_EQ(harness.defaults->boolValue("phoneRemoteEnabled"), false);
}

TEST_F(PhoneRemoteLifecycleTest, ATakenPortFailsWithThePortSentenceAndStartsNothing) {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, and the acceptor holds it until the test ends. A
    // second listener on the same address and port then fails to bind.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    PhoneRemote::ServerSettings settings;
    settings.address = "127.0.0.1";
    // The real port has to be read back from the acceptor, since 0 was only the request for one.
    settings.port = taken.local_endpoint().port();
    settings.name = "Test Box";
    const auto other = std::make_shared<PhoneRemote>(PhoneRemote::Services{
        harness.mainExecutor(), harness.io.get_executor(), harness.defaults, &harness.clock, nullptr, settings});
    harness.defaults->setBool("phoneRemoteEnabled", true);
    other->applyEnabled();
    // The fixture's own remote is left alone here. The second one, built with the taken port, has
    // to end in failed by itself, with no server left behind.
    ASSERT_TRUE(harness.settleUntil([&] { return other->status->state == StatusState::failed; }));
    EXPECT_EQ(other->status->message, "Vistagon could not start the phone remote. Another app may be using port 8210.");
    EXPECT_EQ(other->server(), nullptr);
}

TEST_F(PhoneRemoteLifecycleTest, SettingsReadTheirDefaultsAndAcceptsMediaIsWrittenEveryTime) {
    // Both settings are read before anything was written: the remote is off, and media is
    // accepted.
    EXPECT_FALSE(remote.isEnabled());
    EXPECT_TRUE(remote.isAcceptingMedia());
    // A stored text that is no boolean counts as not set, so the default of true still holds.
    harness.defaults->setString("phoneRemoteAcceptsMedia", "no");
    EXPECT_TRUE(remote.isAcceptingMedia());
    // The value already reads as true, yet it has to be written: only a write replaces the text
    // "no" by a real boolean.
    remote.setAcceptsMedia(true);
    EXPECT_EQ(harness.defaults->boolValue("phoneRemoteAcceptsMedia"), true);
    remote.setAcceptsMedia(false);
    // The asynchronous getter has to see the same stored value as the plain one.
    EXPECT_FALSE(harness.run(remote.acceptsMedia()));
}

TEST(PhoneRemoteName, ThePrettyHostNameIsReadAsTheShellWouldReadIt) {
    struct Case {
        std::string machineInfo;
        std::optional<std::string> name;
    };
    // Double quotes, single quotes around double quotes, and an escaped space each lose their
    // shell quoting, the last without a newline at its end. A name of blanks gives none, and
    // HOSTNAME shows that the key must match as a whole.
    for (const auto& [machineInfo, name] : std::vector<Case>{
             {"PRETTY_HOSTNAME=\"Anna's Laptop\"\nCHASSIS=laptop\n", "Anna's Laptop"},
             {"CHASSIS=desktop\nPRETTY_HOSTNAME='Den \"PC\"'\n", "Den \"PC\""},
             {"PRETTY_HOSTNAME=Den\\ PC", "Den PC"},
             {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
             {"HOSTNAME=den\n", std::nullopt},
         }) {
        EXPECT_EQ(PhoneRemote::prettyHostName(machineInfo), name) << machineInfo;
    }
    // The result depends on the computer that runs the test, so only its presence can be checked.
    EXPECT_FALSE(PhoneRemote::computerName().empty());
}

// Turns the remote on before each test. A test then opens pairing, lets a phone ask through
// waitingPhone() and answers it; storedCustomName() shows what reached the disk.
class PhoneRemotePairingTest : public test::PhoneRemoteTest {
protected:
    // A fatal assertion inside turnOn() would leave only that function. The wrapper passes it on,
    // so that SetUp fails and the test body is not run with the remote off.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(turnOn()); }

    /// A phone's pairing request that waits in the shown sheet.
    std::future<remote::PairingResponse> waitingPhone(const std::string& name, const std::string& device) {
        // Pairing must be open already, since the code is taken from the current invitation. The
        // sheet must count as shown too, or the question goes to the prompt and no request
        // appears.
        auto future = startPairing(remote.invitation.get()->code, name, device);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form.
        EXPECT_TRUE(harness.settleUntil([&] { return remote.pairingRequest.get().has_value(); }));
        return future;
    }

    // Reads the file itself and not the remote's list. An empty result means that the device is
    // stored without a custom name; a missing file or device comes back as a text, so neither can
    // pass for that.
    static std::optional<std::string> storedCustomName(const std::string& device) {
        const auto text = AtomicFile::readIfPresent(Paths::applicationSupportFolder() / "Remote" / "devices.json");
        if (!text)
            return "no devices.json";
        const auto json = JsonCoding::decode(*text);
        for (const auto& entry : json)
            if (entry.at("id") == device)
                return entry.contains("customName") ? std::optional(entry.at("customName").get<std::string>())
                                                    : std::nullopt;
        return "no such device";
    }
};

TEST_F(PhoneRemotePairingTest, TheNameTypedInTheSheetIsKeptOnlyWhenItDiffersFromThePhonesOwn) {
    struct Case {
        std::optional<std::string> typed;
        std::optional<std::string> customName;
    };
    // " Anna's Phone " equals the phone's own name once trimmed, and blanks trim to nothing, so
    // neither is stored. Only "Den Phone" is a name of its own.
    const std::vector<Case> cases{{" Anna's Phone ", std::nullopt},
                                  {"Den Phone", "Den Phone"},
                                  {"   ", std::nullopt},
                                  {std::nullopt, std::nullopt}};
    remote.showsPairingSheet = true;
    int number = 0;
    for (const auto& [typed, customName] : cases) {
        // A new id for each round makes the phone a new device, so the list grows by one and the
        // stored entry can be found.
        const auto device = "phone-" + std::to_string(++number);
        // Each round opens pairing again, because the answer of the round before took the
        // invitation away.
        harness.run(remote.openPairing());
        auto pairing = waitingPhone("Anna's Phone", device);
        EXPECT_EQ(remote.pairingRequest.get(), PhoneRemote::PairingRequest{"Anna's Phone"});
        remote.answerPairing(true, typed);
        // The request is gone as soon as answerPairing() returns; nothing is settled in between.
        EXPECT_FALSE(remote.pairingRequest.get().has_value());
        ASSERT_TRUE(harness.settleUntil([&] { return ready(pairing); }));
        EXPECT_FALSE(pairing.get().token.empty());
        EXPECT_EQ(storedCustomName(device), customName) << typed.value_or("none");
        // Listed once the server has it, read again every 0.1 s.
        for (int read = 0; read < 20 && remote.devices->size() < static_cast<std::size_t>(number); ++read)
            harness.advance(100ms);
        // The newest device is at the back, which is read next, so the size must be right first.
        ASSERT_EQ(remote.devices->size(), static_cast<std::size_t>(number));
        EXPECT_EQ(remote.devices->back().displayName(), customName.value_or("Anna's Phone"));
        EXPECT_FALSE(remote.invitation.get().has_value());
    }
    // While the sheet is shown it alone asks, and the prompt stays silent.
    EXPECT_TRUE(prompt->asked.empty());
    EXPECT_EQ(harness.reports.of("feature phonePaired").size(), 4u);
}

TEST_F(PhoneRemotePairingTest, ASecondPhoneWhileOneWaitsIsRefusedAtOnceAndTheFirstKeepsItsPlace) {
    remote.showsPairingSheet = true;
    harness.run(remote.openPairing());
    auto first = waitingPhone("Anna's Phone", "phone-1");
    // The settings page opened pairing again meanwhile: the second phone gets through to the question.
    harness.run(remote.openPairing());
    // The code is from the reopened invitation, so the refusal is due to the phone already waiting
    // and not to an outdated code.
    try {
        onPhone(client().pair(remote.invitation.get()->code, "Ben's Phone", "phone-2"));
        // Reached only if pair() returns without throwing.
        ADD_FAILURE() << "the second phone was paired";
    } catch (const remote::RemoteError& error) {
        EXPECT_EQ(error.reason(), remote::RemoteError::Reason::pairingDeclined);
        EXPECT_EQ(remote::httpStatus(error.reason()), 403);
    }
    EXPECT_EQ(remote.pairingRequest.get(), PhoneRemote::PairingRequest{"Anna's Phone"});
    // The refusal of the second phone must not settle the first one's future, which waits for an
    // answer of its own.
    EXPECT_FALSE(ready(first));
    remote.answerPairing(false, std::nullopt);
    ASSERT_TRUE(harness.settleUntil([&] { return ready(first); }));
    EXPECT_THROW(first.get(), remote::RemoteError);
    EXPECT_TRUE(remote.server()->pairedDevices().empty());
}

TEST_F(PhoneRemotePairingTest, ClosingTheSheetWhileAPhoneWaitsRefusesItThenClosesPairing) {
    auto sheet = std::make_unique<PairingSheetState>(harness.phone, harness.mainExecutor());
    // The test does not set showsPairingSheet itself here; the sheet's state object takes part in
    // place of the flag.
    sheet->appeared();
    harness.run(remote.openPairing());
    auto waiting = waitingPhone("Anna's Phone", "phone-1");
    EXPECT_EQ(sheet->content(), PairingSheetState::Content::confirmation);
    // Leaving the sheet has to answer the phone. Otherwise its request would stay open and the
    // wait below would run out.
    sheet->disappeared();
    ASSERT_TRUE(harness.settleUntil([&] { return ready(waiting); }));
    try {
        waiting.get();
        ADD_FAILURE() << "paired";
    } catch (const remote::RemoteError& error) {
        // The reason pairingDeclined shows the order: the phone was refused as by an answer,
        // before pairing was closed.
        EXPECT_EQ(error.reason(), remote::RemoteError::Reason::pairingDeclined);
    }
    // The phone's refusal can arrive before pairing is closed, so the rest is given time to
    // finish.
    harness.settle();
    EXPECT_FALSE(remote.showsPairingSheet);
    EXPECT_FALSE(remote.invitation.get().has_value());
    EXPECT_FALSE(remote.server()->isPairingOpen());
    EXPECT_EQ(harness.reports.of("feature phonePaired").size(), 0u);
}

TEST_F(PhoneRemotePairingTest, TheInvitationGoesAtTheFirstCheckAfterTheWindowClosedUnlessAPhoneWaits) {
    harness.run(remote.openPairing());
    // 298 seconds leave the invitation in place, and 2 more, 300 in all, take it away.
    harness.advance(298s);
    EXPECT_TRUE(remote.invitation.get().has_value());
    harness.advance(2s);
    EXPECT_FALSE(remote.invitation.get().has_value());

    // A phone that waits for an answer keeps the invitation past the window's end, until the answer.
    remote.showsPairingSheet = true;
    harness.run(remote.openPairing());
    auto waiting = waitingPhone("Anna's Phone", "phone-1");
    // 310 seconds are past the 300 after which the invitation above was gone, so only the waiting
    // phone can be holding this one.
    harness.advance(310s);
    EXPECT_TRUE(remote.invitation.get().has_value());
    remote.answerPairing(true, std::nullopt);
    ASSERT_TRUE(harness.settleUntil([&] { return ready(waiting); }));
    EXPECT_FALSE(remote.invitation.get().has_value());
}

TEST_F(PhoneRemotePairingTest, WithoutTheSheetThePromptAsksUnderThePhonesOwnName) {
    // The refusal comes first, so the second round also shows that a refused phone can ask again
    // under the same device id.
    for (const bool answer : {false, true}) {
        prompt->answer = answer;
        harness.run(remote.openPairing());
        const auto code = remote.invitation.get()->code;
        if (answer) {
            EXPECT_FALSE(onPhone(client().pair(code, "<b>%s</b>", "phone-1")).token.empty());
        } else {
            EXPECT_THROW(onPhone(client().pair(code, "<b>%s</b>", "phone-1")), remote::RemoteError);
        }
        // Either answer uses up the invitation, which is why each round opens pairing anew.
        EXPECT_FALSE(remote.invitation.get().has_value());
    }
    EXPECT_EQ(prompt->asked, (std::vector<std::string>{"<b>%s</b>", "<b>%s</b>"}));
    // The angle brackets and the percent sign come through unchanged: the name is treated neither
    // as markup nor as a format.
    EXPECT_EQ(PairingPrompt::question("<b>%s</b>"), "Pair “<b>%s</b>” with Vistagon?");
}

// Has no SetUp that turns the remote on, so the fixture's own remote stays off beside the one the
// test makes.
class PhoneRemoteUITestModeTest : public test::PhoneRemoteTest {};

TEST_F(PhoneRemoteUITestModeTest, StartingWritesTheInvitationForTheUITestAndEveryPhoneIsApproved) {
    PhoneRemote::ServerSettings settings;
    settings.address = "127.0.0.1";
    settings.name = "UI Test Box";
    const auto testing = std::make_shared<PhoneRemote>(PhoneRemote::Services{
        harness.mainExecutor(), harness.io.get_executor(), harness.defaults, &harness.clock, nullptr, settings});
    // Port 0 asks the system for a free port, so the phone below has to learn the real one from
    // the invitation. The port, host and prompt are all set before the start.
    testing->useUITestPort(0);
    testing->hostHandler = [] { return std::optional<std::string>("127.0.0.1"); };
    testing->prompt = prompt;
    harness.defaults->setBool("phoneRemoteEnabled", true);
    testing->applyEnabled();
    ASSERT_TRUE(harness.settleUntil([&] { return testing->status->state == StatusState::on; }));
    // Nobody called openPairing(): in this mode the start alone opens pairing and writes the file.
    const auto written = AtomicFile::readIfPresent(Paths::homeFolder() / "remote-invitation.txt");
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(testing->invitation.get().has_value());
    EXPECT_EQ(*written, testing->invitation.get()->url());
    // Only the owner may read or write the file, since it holds the code with which a phone can
    // pair.
    EXPECT_EQ(std::filesystem::status(Paths::homeFolder() / "remote-invitation.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // From here the phone knows only what the file says: the port, the key pin and the code.
    const auto invitation = remote::PairingInvitation::fromURL(*written);
    ASSERT_TRUE(invitation.has_value());
    remote::RemoteClient phoneClient(phone.executor(), "https://127.0.0.1:" + std::to_string(invitation->port),
                                     invitation->publicKeyPin, std::nullopt);
    EXPECT_FALSE(onPhone(phoneClient.pair(invitation->code, "Simulator", "phone-1")).token.empty());
    // The prompt was connected, so its empty list proves that the approval came without a
    // question.
    EXPECT_TRUE(prompt->asked.empty());
    EXPECT_FALSE(testing->invitation.get().has_value());
    harness.run(testing->stop());
}

}  // namespace
}  // namespace vistagon
