#include "config/config_file.h"

#include <gtest/gtest.h>

#include "failure.h"
#include "files/disk.h"
#include "platform/file_system.h"
#include "testing/forgetting_disk.h"
#include "testing/temp_folder.h"

namespace {

TEST(ConfigNotation, ValidTextsAndTheirEcho) {
    const struct {
        const char* text;
        const char* echo;
    } cases[] = {
        {"{}", "{}"},
        {"  {\n}\n\n", "{}"},
        {"{'a': 1}", "{'a': 1}"},
        {"\t{\t'a'\t:\t1\t,\t}\t", "{'a': 1}"},
        {"{\n  'api': 'http://x',  # the service\n  'timeout': 60, # seconds\n}  # end\n",
         "{'api': 'http://x', 'timeout': 60}"},
        {"{'a': 1, 'b': 2, 'a': 3}", "{'a': 3, 'b': 2}"},
        {"{\"k\": \"v\", 'e': '', 'n': None, 't': True, 'f': False}",
         "{'k': 'v', 'e': '', 'n': None, 't': True, 'f': False}"},
        {"{'p': 'C:\\dir\\new\\x41\\d'}",
         "{'p': 'C:\\\\dir\\newA\\\\d'}"},  // \n and \x41 escape, \d doesn't
        {"{'p': 'D:\\文档\\稿件'}", "{'p': 'D:\\\\文档\\\\稿件'}"},
        {"{'e': '\\\\\\'\\\"\\a\\b\\f\\n\\r\\t\\v'}",
         "{'e': '\\\\\\'\"\\x07\\x08\\x0c\\n\\r\\t\\x0b'}"},
        {"{'o': '\\0\\101\\1011\\777'}", "{'o': '\\x00AA1ǿ'}"},
        {"{'u': '\\u4e2d\\U0001F600\\x7f\\u3000\\u00a0 '}", "{'u': '中😀\\x7f\\u3000\\xa0 '}"},
        {"{'q': \"it's\", 'r': 'say \"hi\"', 's': 'both \\' \"'}",
         "{'q': \"it's\", 'r': 'say \"hi\"', 's': 'both \\' \"'}"},
        {"{'z': '\\u200b\\u2028\\ue000'}", "{'z': '\\u200b\\u2028\\ue000'}"},  // Cf, Zl, Co
        {"{'i': -42, 'j': +7, 'big': 9223372036854775807, 'small': -9223372036854775808}",
         "{'i': -42, 'j': 7, 'big': 9223372036854775807, 'small': -9223372036854775808}"},
        {"{'a': 5., 'b': .5, 'c': 5.5, 'd': 1e16, 'e': 1e-5, 'f': 0.0001, 'g': -0.0, 'h': 1E3,"
         " 'i': 2.5e+3, 'j': 123456789012345678.0, 'k': 1e15, 'l': 0.1, 'm': +.5e-7}",
         "{'a': 5.0, 'b': 0.5, 'c': 5.5, 'd': 1e+16, 'e': 1e-05, 'f': 0.0001, 'g': -0.0, 'h': "
         "1000.0,"
         " 'i': 2500.0, 'j': 1.2345678901234568e+17, 'k': 1000000000000000.0, 'l': 0.1, 'm': "
         "5e-08}"},
        {"{'中文键': '中文值'}", "{'中文键': '中文值'}"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(render_config(parse_config(c.text, "config.py")), c.echo) << c.text;
        } catch (const failure& f) {
            ADD_FAILURE() << c.text << ": " << f.what();
        }
    }
}

TEST(ConfigNotation, InvalidTextsSayWhereAndWhat) {
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"", "第1行第1列"},
        {"[1]", "第1行第1列"},
        {"{'a': 1", "第1行第8列"},
        {"{'a' 1}", "第1行第6列"},
        {"{a: 1}", "第1行第2列"},
        {"{1: 1}", "第1行第2列"},
        {"{'a': 1,,}", "第1行第9列"},
        {"{'a': 1 'b': 2}", "第1行第8列"},  // the end of the entry that lacks its comma
        {"{'a': 'x\n'}", "第1行第9列"},
        {"{'a': 'x}", "第1行第10列"},
        {"{\n'甲': tru}", "第2行第6列"},
        {"{'a': Truex}", "第1行第7列"},
        {"{'a': 1}{}", "第1行第9列"},
        {"\xEF\xBB\xBF{}", "第1行第1列"},
        {"{'a': '\\x4'}", "第1行第11列"},
        {"{'a': '\\u12'}", "第1行第12列"},
        {"{'a': '\\U00110000'}", "第1行第8列"},
        {"{'a': 'a\\Uffffffffb'}", "第1行第9列"},  // eight hex digits, beyond any code point
        {"{'\\U80000000': 1}", "第1行第3列"},
        {"{'\\Ue2000600", "第1行第3列"},
        {"{'a': '\\ud800'}", "第1行第8列"},
        {"{'a': 9223372036854775808}", "第1行第7列"},
        {"{'a': 1e400}", "第1行第7列"},
        {"{'a': 1e}", "第1行第9列"},
        {"{'a': .}", "第1行第7列"},
        {"{'a': -}", "第1行第7列"},
        {"{'a': [1]}", "第1行第7列"},
        {"{'a': 0x10}", "第1行第8列"},
        {"{'a': print('x')}", "第1行第7列"},
    };
    for (const auto& c : cases) {
        try {
            parse_config(c.text, "config.py");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const failure& f) {
            const std::string what = f.what();
            EXPECT_EQ(what.rfind("config.py ", 0), 0u) << what;
            EXPECT_NE(what.find(c.where), std::string::npos) << c.text << " -> " << what;
            EXPECT_NE(what.find("：格式"), std::string::npos) << what;
        }
    }
}

TEST(ConfigMap, SetKeepsPlaceAndCopiesAreIndependent) {
    ConfigMap map = parse_config("{'title': 'x', 'a': 1, 'filter': 'y'}", "c");
    ConfigMap copy = map;
    copy.set("title", std::string("关键词"));
    copy.set("new", std::int64_t(2));
    EXPECT_EQ(render_config(copy), "{'title': '关键词', 'a': 1, 'filter': 'y', 'new': 2}");
    EXPECT_EQ(render_config(map), "{'title': 'x', 'a': 1, 'filter': 'y'}");
    EXPECT_EQ(copy.find("missing"), nullptr);
}

TEST(ConfigMap, MaskSecretsForTheEcho) {
    const struct {
        const char* key;
        const char* value;
        const char* shown;
    } cases[] = {
        {"user", "u", "u"},
        {"Password", "p", "******"},
        {"api_token", "t", "******"},
        {"key", "k", "******"},
        {"app-key", "k", "******"},
        {"MY_KEY", "k", "******"},
        {"keyword", "kw", "kw"},
        {"monkey", "m", "m"},
        {"登录密码", "p", "******"},
        {"user_pass", "p", "******"},
        {"AUTH", "a", "******"},
        {"Authorization", "Bearer x", "******"},
        {"cookie", "c", "******"},
        {"sign", "s", "******"},
        {"Signature", "s", "******"},
        {"session_id", "s", "******"},
        {"Credential", "c", "******"},
        {"\u212aey", "k", "******"},  // KELVIN SIGN lower-cases to k
        {"api", "http://user:secret@127.0.0.1:8/a?b=c", "http://user:******@127.0.0.1:8/a?b=c"},
        {"proxy", "https://u:p@h https://h2/x@y", "https://u:******@h https://h2/x@y"},
        {"home", "https://example.com/@me", "https://example.com/@me"},
        {"mail", "user@example.com", "user@example.com"},
    };
    ConfigMap map;
    for (const auto& c : cases)
        map.set(parse_config(std::string("{'") + c.key + "': 0}", "c").entries()[0].first,
                std::string(c.value));
    const ConfigMap masked = mask_secrets(map);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(std::get<std::string>(masked.entries()[i].second), cases[i].shown)
            << cases[i].key;
    EXPECT_EQ(std::get<std::string>(*map.find("Password")), "p");  // the form keeps the real values
    EXPECT_EQ(std::get<std::string>(*map.find("api")), "http://user:secret@127.0.0.1:8/a?b=c");
}

// A quadratic step anywhere in reading, masking or echoing would not end within the test's time
// limit.
TEST(ConfigFile, ManyKeysKeepTheirOrderAndRepeatedKeysTheirPlace) {
    constexpr int count = 200000;
    const auto key_of = [](int i) { return (i % 1000 == 7 ? "token" : "k") + std::to_string(i); };
    std::string text = "{\n", echo = "{";
    for (int i = 0; i < count; ++i) {
        text += "'" + key_of(i) + "': " + std::to_string(i) + ",\n";
        if (i > 0) echo += ", ";
        echo += "'" + key_of(i) + "': " +
                (i % 1000 == 7           ? "'******'"
                 : i == 0 || i == 100000 ? "'again'"
                                         : std::to_string(i));
    }
    text += "'k100000': 'again', 'k0': 'again',\n}\n";
    temp_folder folder;
    write_bytes(folder.work / to_path("config.py"), text);
    const ConfigMap config = load_config(real_disk(), path_text(folder.work) + "/config.py");
    ASSERT_EQ(config.entries().size(), std::size_t(count));
    EXPECT_EQ(render_config(mask_secrets(config)), echo + "}");
    EXPECT_EQ(std::get<std::string>(*config.find("k100000")), "again");
    EXPECT_EQ(std::get<std::int64_t>(*config.find("token199007")), 199007);
    EXPECT_EQ(config.find("k200000"), nullptr);
}

// The file comes from the disk the caller gives, a test's own disk in memory too.
TEST(ConfigFile, IsReadFromTheDiskGiven) {
    forgetting_disk disk(
        std::map<std::string, std::string>{{"config.py", "{'api': 'http://x',\r\n 'timeout': 5}"}});
    EXPECT_EQ(render_config(load_config(disk.io(), "config.py")),
              "{'api': 'http://x', 'timeout': 5}");
    EXPECT_THROW(load_config(disk.io(), "missing.py"), failure);
}

// What an operator who saved the file the wrong way reads, word for word.
TEST(ConfigFile, MessagesSayWhatToDo) {
    const std::string save_as = "请用记事本“另存为”，编码选“UTF-8”";
    const std::string half_width = "”：请切换到英文输入法再输入）";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"\xEF\xBB\xBF{}",
         "config.py 第1行第1列：格式无效，文件开头有 BOM（字节顺序标记）。" + save_as +
             "，不要选“带有 BOM 的 UTF-8”（UTF-8 with BOM）；旧版记事本没有这一项，总会写入 BOM，"
             "请改用能保存为“无 BOM 的 UTF-8”的编辑器"},
        {"{\r\n 'a': '\xd6\xd0\xce\xc4'}",
         "config.py 第2行第8列：不是 UTF-8 文本（看起来是 GBK 编码）。" + save_as},
        {"{'a': '\x81\x7f'}", "config.py 第1行第8列：不是 UTF-8 文本。" + save_as},  // nor GBK
        {"{'a': 1， 'b': 2}",
         "config.py 第1行第8列：格式错误，此处应为',' 或 '}'（这里是全角字符“，”，应改为半角的“," +
             half_width},
        {"{‘api’: 1}",
         "config.py 第1行第2列：格式错误，此处应为键（用引号括起的字符串）或 "
         "'}'（这里是全角字符“‘”，"
         "应改为半角的“'" +
             half_width},
        {"{'api'： 1}",
         "config.py 第1行第7列：格式错误，此处应为':'（这里是全角字符“：”，应改为半角的“:" +
             half_width},
        {"{\n 'a': 1\n 'b': 2\n}",
         "config.py 第2行第8列：格式错误，这一项的末尾缺少逗号 ','（下一项之前要用逗号隔开）"},
    };
    temp_folder folder;
    const std::string path = path_text(folder.work) + "/config.py";
    for (const auto& c : cases) {
        write_bytes(folder.work / to_path("config.py"), c.text);
        try {
            load_config(real_disk(), path);
            ADD_FAILURE() << c.text << " was read";
        } catch (const failure& cause) {
            EXPECT_EQ(std::string(cause.what()), path + c.message.substr(9)) << c.text;
        }
    }
}

}  // namespace
