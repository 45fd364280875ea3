#include "platform/host/host_manager.h"

#include "platform/host/rsa_decoder.h"
#include "tests/support/rsa_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/standin_env.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>

namespace {

std::string decrypt(const std::string& text)
{
  RSA_Decoder d(text, Host_Manager::instance()->rsa_prvkey());
  return d ? std::string(reinterpret_cast<const char*>(d.get()), d.length()) : std::string("<failed>");
}

TEST(Host_Manager, KeysAndRoleFollowTheConfiguration)
{
  Standin_Env env({{"access_key", "ak-1"}, {"node_access_key", "nk-1"}, {"on_backupd", "false"}});
  Host_Manager* host = Host_Manager::instance();
  ASSERT_EQ(host, Host_Manager::instance());
  EXPECT_EQ(host->access_key(), "ak-1");
  EXPECT_EQ(host->node_access_key(), "nk-1");
  EXPECT_FALSE(host->on_backupd());

  ASSERT_TRUE(env.set("on_backupd", "true"));
  ASSERT_TRUE(env.set("access_key", ""));
  EXPECT_TRUE(host->on_backupd());
  EXPECT_EQ(host->access_key(), "");
}

TEST(Host_Manager, BackupServerAddressFollowsTheConfiguration)
{
  Standin_Env env({{"backupd_host", "127.0.0.1"}, {"backupd_port", "8443"}, {"backupd_ssl", "true"}});
  WebSocket_Options* ws = WebSocket_Options::instance();
  ASSERT_EQ(ws, WebSocket_Options::instance());
  EXPECT_EQ(ws->host(), "127.0.0.1");
  EXPECT_EQ(ws->port(), 8443);
  EXPECT_TRUE(ws->ssl());
  ASSERT_TRUE(env.set("backupd_port", "80"));
  ASSERT_TRUE(env.set("backupd_ssl", "false"));
  EXPECT_EQ(ws->port(), 80);
  EXPECT_FALSE(ws->ssl());
}

TEST(Host_Manager, PrivateKeyIsReadAgainWhenItsFileChanges)
{
  Standin_Env env;
  EVP_PKEY* first = Host_Manager::instance()->rsa_prvkey();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Host_Manager::instance()->rsa_prvkey(), first);
  EXPECT_EQ(decrypt(rsa_encrypt_for_host("pw")), "pw");

  // A new key in the older RSA PEM form, at another path.
  Test_RSA_Key rotated(3072);
  ASSERT_TRUE(rotated.write_private_pem(env.path("keys/rotated.pem"), true));
  ASSERT_TRUE(env.set("rsa_private_key", env.path("keys/rotated.pem")));
  EVP_PKEY* second = Host_Manager::instance()->rsa_prvkey();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(EVP_PKEY_get_bits(second), 3072);
  EXPECT_EQ(decrypt(rotated.encrypt("pw2")), "pw2");
  // A key handed out before stays usable by whoever still holds it.
  EXPECT_EQ(EVP_PKEY_get_bits(first), 2048);
  RSA_Decoder old(Test_RSA_Key::shared().encrypt("old"), first);
  EXPECT_TRUE(static_cast<bool>(old));

  // The same path rewritten with another key.
  Test_RSA_Key replaced(2048);
  ASSERT_TRUE(replaced.write_private_pem(env.path("keys/rotated.pem")));
  EXPECT_EQ(decrypt(replaced.encrypt("pw3")), "pw3");
}

TEST(Host_Manager, UnusableKeyFilesGiveNoKey)
{
  Standin_Env env;
  Test_RSA_Key weak(1024);
  ASSERT_TRUE(weak.write_private_pem(env.path("keys/weak.pem")));
  {
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    ASSERT_NE(ec, nullptr);
    FILE* f = std::fopen(env.path("keys/ec.pem").c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_PrivateKey(f, ec, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_free(ec);
  }
  std::ofstream(env.path("keys/garbage.pem")) << "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  // Only the public half is of no use for decryption.
  {
    FILE* f = std::fopen(env.path("keys/public.pem").c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_PUBKEY(f, Test_RSA_Key::shared().pkey());
    std::fclose(f);
  }

  struct Case {
    const char* file;
    std::string log;
  };
  const Case cases[] = {
    {"keys/missing.pem", "Failed to open RSA private key file '" + env.path("keys/missing.pem") +
                           "', errno=2, No such file or directory\n"},
    {"keys/weak.pem", "Key in '" + env.path("keys/weak.pem") + "' is not an RSA private key of 2048 bits or more.\n"},
    {"keys/ec.pem", "Key in '" + env.path("keys/ec.pem") + "' is not an RSA private key of 2048 bits or more.\n"},
    {"keys/garbage.pem", "Failed to read RSA private key from '" + env.path("keys/garbage.pem") + "': "},
    {"keys/public.pem", "Failed to read RSA private key from '" + env.path("keys/public.pem") + "': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(env.set("rsa_private_key", env.path(c.file)));
    Log_Capture capture(true);
    EXPECT_EQ(Host_Manager::instance()->rsa_prvkey(), nullptr);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0].compare(0, c.log.size(), c.log), 0) << capture.texts()[0];
  }
  // Back to a good key.
  ASSERT_TRUE(env.set("rsa_private_key", env.rsa_key_file()));
  EXPECT_NE(Host_Manager::instance()->rsa_prvkey(), nullptr);
}

}  // namespace
