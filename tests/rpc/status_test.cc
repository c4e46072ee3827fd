/*
 * Checks the RPC status value and the error made from it. A status wraps an optional protobuf
 * message, and one without a message reads as OK. Err and Error turn a status into an error only
 * if its code isn't OK, and FromError or As gets the status back out. Typed details are packed
 * into a new status and decoded again on request. The tests also pin down that neither adding
 * details nor editing a returned message changes the status it came from.
 */
#include <gtest/gtest.h>

#include <google/protobuf/message.h>

#include "rpc/status.h"
#include "vault/vault.kyt.h"

namespace kyt::rpc {
namespace {

namespace v1 = ::tarvoln::providers::v1;

// With no message behind it, each getter has a default to fall back on, so callers need no check
// first. Proto alone tells this state from a stored message.
TEST(Status, AbsentReadsAsOK) {
  Status absent;
  EXPECT_EQ(absent.Code(), Code::OK);
  EXPECT_EQ(absent.Message(), "");
  EXPECT_FALSE(absent.Proto().has_value());
  EXPECT_FALSE(absent.Err().has_value());
  EXPECT_TRUE(absent.Details().empty());
}

TEST(Status, TextOfAStatus) {
  EXPECT_EQ(New(Code::NotFound, "secret not found").String(),
            "rpc error: code = NotFound desc = secret not found");
  EXPECT_EQ(New(static_cast<Code>(20), "x").String(), "rpc error: code = Code(20) desc = x");
}

// Code OK gives no error whatever the text says, so success can't be mistaken for failure.
TEST(StatusError, OnlyForCodesOtherThanOK) {
  EXPECT_FALSE(Error(Code::OK, "fine").has_value());
  auto err = Error(Code::NotFound, "secret not found");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "rpc error: code = NotFound desc = secret not found");
  auto st = FromError(*err);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Code(), Code::NotFound);
}

TEST(StatusError, ErrRefersToTheSameStatus) {
  Status s = New(Code::Internal, "boom");
  auto err = s.Err();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->As<StatusError>()->GRPCStatus().SameAs(s));
}

// a and b are built separately, so Is can't rely on identity. Code and message must both match: c
// differs in its text, d in its code.
TEST(StatusError, IsComparesTheMessages) {
  auto a = *Error(Code::NotFound, "secret not found");
  auto b = *Error(Code::NotFound, "secret not found");
  auto c = *Error(Code::NotFound, "other");
  auto d = *Error(Code::Internal, "secret not found");
  const auto* sa = a.As<StatusError>();
  EXPECT_TRUE(sa->Is(b));
  EXPECT_FALSE(sa->Is(c));
  EXPECT_FALSE(sa->Is(d));
  // The same text in a plain error is not enough, as that error carries no status to compare.
  EXPECT_FALSE(sa->Is(kyt::Error::New("rpc error: code = NotFound desc = secret not found")));
}

// Details describe a failure, so OK refuses them. An absent status is refused too, since it reads
// as OK.
TEST(Status, WithDetailsRefusedForOK) {
  v1::SecretID id;
  auto r = New(Code::OK, "").WithDetails(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no error details for status with code OK");
  EXPECT_FALSE(Status().WithDetails(id));
}

// Details keep the order of the arguments. Each is stored under a type URL ending in its full
// message name, by which Details picks the type to decode into.
TEST(Status, WithDetailsMakesANewStatusAndDetailsDecodeThem) {
  Status base = New(Code::Internal, "boom");
  v1::SecretID id;
  id.Key = "k";
  v1::VaultInfo info;
  info.Name = "n";
  auto r = base.WithDetails(id, info);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(base.Proto()->details.empty());
  ASSERT_EQ(r->Proto()->details.size(), 2u);
  EXPECT_EQ(r->Proto()->details[0].typeUrl, "type.googleapis.com/tarvoln.providers.v1.SecretID");
  auto details = r->Details();
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0]->GetDescriptor()->full_name(), "tarvoln.providers.v1.SecretID");
  EXPECT_EQ(details[0]->ShortDebugString(), "key: \"k\"");
  EXPECT_EQ(details[1]->ShortDebugString(), "name: \"n\"");
}

// Entries that fail are skipped without an error, so the result can be shorter than the stored
// list. The first decodes: tag 0x0A is field 1 with a length, then one byte, "k". The second names
// an unknown type, and the third announces five bytes but has none.
TEST(Status, DetailsLeaveOutWhatDoesNotDecode) {
  StatusProto p;
  p.code = 13;
  p.details.push_back({"type.googleapis.com/tarvoln.providers.v1.SecretID", "\x0A\x01k"});
  p.details.push_back({"type.googleapis.com/no.such.Type", ""});
  p.details.push_back({"type.googleapis.com/tarvoln.providers.v1.SecretID", "\x0A\x05"});
  Status s(std::make_shared<StatusProto>(p));
  EXPECT_EQ(s.Details().size(), 1u);
}

// Proto hands out its own message, so a caller's edits can't reach the status.
TEST(Status, ProtoIsACopy) {
  Status s = New(Code::Aborted, "m");
  auto copy = s.Proto();
  copy->message = "changed";
  EXPECT_EQ(s.Message(), "m");
}

}  // namespace
}  // namespace kyt::rpc
