#include "bench/support/labelled_corpus.h"

#include <array>
#include <functional>
#include <random>
#include <string_view>

namespace ml::bench {
namespace {

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kHex = "0123456789abcdef";

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  template <class List>
  const auto& pick(const List& list) {
    return list[static_cast<std::size_t>(between(0, static_cast<int>(std::size(list)) - 1))];
  }

  std::string from(std::string_view alphabet, int length) {
    std::string out;
    for (int i = 0; i < length; ++i)
      out.push_back(
          alphabet[static_cast<std::size_t>(between(0, static_cast<int>(alphabet.size()) - 1))]);
    return out;
  }

  std::string digits(int length) { return from("0123456789", length); }

  // Random strings that happen to lack a class would be refused as low-entropy words by any
  // detector; keys always mix them.
  std::string mixed(std::string_view alphabet, int length) {
    for (;;) {
      std::string value = from(alphabet, length);
      bool upper = false, lower = false, digit = false;
      for (char c : value) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
      }
      if (upper && lower && digit) return value;
    }
  }

 private:
  std::mt19937 random_;
};

int luhnCheckDigit(const std::string& body) {
  int sum = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    int digit = body[body.size() - 1 - i] - '0';
    if (i % 2 == 0) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
  }
  return (10 - sum % 10) % 10;
}

int mod97(const std::string& text) {
  int remainder = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      remainder = (remainder * 10 + (c - '0')) % 97;
    } else {
      remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
    }
  }
  return remainder;
}

std::string grouped(const std::string& value, int size, char separator) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0 && i % static_cast<std::size_t>(size) == 0) out.push_back(separator);
    out.push_back(value[i]);
  }
  return out;
}

// Unpadded in the URL-safe alphabet (a JWT's parts), padded in the standard one (HTTP Basic).
std::string base64With(std::string_view alphabet, std::string_view bytes, bool padded) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out.push_back(alphabet[(buffer >> (bits - 6)) & 63]);
      bits -= 6;
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
  while (padded && out.size() % 4 != 0) out.push_back('=');
  return out;
}
std::string base64Url(std::string_view bytes) {
  return base64With(kBase64Url, bytes, false);
}
std::string base64(std::string_view bytes) {
  return base64With(kBase64, bytes, true);
}

constexpr std::array kOpenings{
    "Can you help me with this? ",
    "I'm getting an error when I deploy. ",
    "Please rewrite the following message so it sounds friendlier.\n\n",
    "Summarise this thread for the team:\n",
    "Why does this script fail on CI?\n```\n",
    "Draft a reply to the customer below.\n",
    "",
};
constexpr std::array kClosings{
    " Thanks!",
    "\n```\nWhat am I doing wrong?",
    " Keep it short.",
    " Let me know if you need more context.",
    "",
};
constexpr std::array kFirstNames{"jane", "omar", "li", "maria", "sven", "aiko", "pierre", "nia"};
constexpr std::array kLastNames{"doe", "haddad", "wei", "garcia", "berg", "tanaka", "martin"};
constexpr std::array kDomains{"example.com", "corp.example.org", "mail.example.net",
                              "example.co.uk", "students.example.edu"};

using Planter = std::function<std::string(Generator&, std::vector<PlantedValue>&)>;

struct KindPlanter {
  std::string_view kind;
  Planter plant;
};

std::string plant(std::vector<PlantedValue>& planted, std::string_view kind, std::string value) {
  planted.push_back({std::string(kind), value});
  return value;
}

// What a person picks: a word, a year or a number, often a symbol; or a generated one.
std::string humanPassword(Generator& g) {
  constexpr std::array kWords{"Winter", "Falcon", "Orchid", "harbor", "Maple", "tiger", "Quartz"};
  if (g.between(0, 2) == 0) return g.mixed(std::string(kAlnum) + "!#%&*+", g.between(10, 18));
  return std::string(g.pick(kWords)) + g.digits(g.between(2, 4)) +
         (g.between(0, 1) == 0 ? std::string(1, g.pick(std::array{'!', '#', '$', '&', '*'})) : "");
}

// A password that a URL carries unescaped.
std::string urlPassword(Generator& g) {
  return g.mixed(kAlnum, g.between(8, 16)) + (g.between(0, 1) == 0 ? "-" + g.digits(2) : "");
}

std::string ssn(Generator& g) {
  std::string area = std::to_string(g.between(1, 665));
  area.insert(0, 3 - area.size(), '0');
  std::string group = std::to_string(g.between(1, 99));
  group.insert(0, 2 - group.size(), '0');
  std::string serial = std::to_string(g.between(1, 9999));
  serial.insert(0, 4 - serial.size(), '0');
  return area + "-" + group + "-" + serial;
}

std::string awsKeyID(Generator& g) {
  return g.pick(std::array{"AKIA", "ASIA"}) + g.from("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16);
}

std::string cardNumber(Generator& g) {
  struct Network {
    std::string_view prefix;
    int length;
  };
  constexpr std::array kNetworks{Network{"4", 16},    Network{"51", 16}, Network{"55", 16},
                                 Network{"2221", 16}, Network{"37", 15}, Network{"6011", 16},
                                 Network{"35", 16}};
  const auto& network = g.pick(kNetworks);
  std::string body = std::string(network.prefix) +
                     g.digits(network.length - 1 - static_cast<int>(network.prefix.size()));
  return body + static_cast<char>('0' + luhnCheckDigit(body));
}

std::string iban(Generator& g) {
  struct Country {
    std::string_view code;
    int bbanDigits;
  };
  constexpr std::array kCountries{Country{"DE", 18}, Country{"FR", 23}, Country{"NL", 14},
                                  Country{"ES", 20}, Country{"BE", 12}};
  const auto& country = g.pick(kCountries);
  const std::string bban = g.digits(country.bbanDigits);
  const int check = 98 - mod97(bban + std::string(country.code) + "00");
  const std::string checkDigits = (check < 10 ? "0" : "") + std::to_string(check);
  return std::string(country.code) + checkDigits + bban;
}

std::vector<KindPlanter> planters() {
  return {
      {"aws_access_key",
       [](Generator& g, auto& p) {
         return g.pick(std::array{"aws_access_key_id = ", "export AWS_ACCESS_KEY_ID=",
                                  "the IAM user's key is "}) +
                plant(p, "aws_access_key", awsKeyID(g));
       }},
      {"aws_secret_key",
       [](Generator& g, auto& p) {
         const std::string id = plant(p, "aws_access_key", awsKeyID(g));
         return "[default]\naws_access_key_id = " + id +
                "\naws_secret_access_key = " + plant(p, "aws_secret_key", g.mixed(kBase64, 40)) +
                "\n";
       }},
      {"github_token",
       [](Generator& g, auto& p) {
         const std::string token =
             g.between(0, 3) == 0
                 ? "github_pat_" + g.mixed(kAlnum, 82)
                 : std::string(g.pick(std::array{"ghp_", "gho_", "ghs_"})) + g.mixed(kAlnum, 36);
         return "git remote set-url origin https://" + plant(p, "github_token", token) +
                "@github.com/acme/api.git";
       }},
      {"slack_token",
       [](Generator& g, auto& p) {
         return "SLACK_BOT=" +
                plant(p, "slack_token",
                      "xoxb-" + g.digits(12) + "-" + g.digits(13) + "-" + g.mixed(kAlnum, 24));
       }},
      {"stripe_secret_key",
       [](Generator& g, auto& p) {
         return "stripe.api_key = \"" +
                plant(p, "stripe_secret_key", "sk_live_" + g.mixed(kAlnum, g.between(24, 34))) +
                "\"";
       }},
      {"google_api_key",
       [](Generator& g, auto& p) {
         return "fetch(`https://maps.googleapis.com/maps/api/geocode/json?key=" +
                plant(p, "google_api_key", "AIza" + g.mixed(kBase64Url, 35)) + "&address=Berlin`)";
       }},
      {"private_key",
       [](Generator& g, auto& p) {
         std::string block = "-----BEGIN RSA PRIVATE KEY-----\n";
         for (int i = 0; i < 4; ++i) block += g.from(kBase64, 64) + "\n";
         block += "-----END RSA PRIVATE KEY-----";
         return "deploy key:\n" + plant(p, "private_key", block) + "\n";
       }},
      {"jwt",
       [](Generator& g, auto& p) {
         const std::string header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
         const std::string payload = base64Url(R"({"sub":")" + g.digits(8) +
                                               R"(","name":"User","iat":)" + g.digits(10) + "}");
         return "curl -H 'Authorization: Bearer " +
                plant(p, "jwt", header + "." + payload + "." + g.from(kBase64Url, 43)) +
                "' https://api.example.com/v1/me";
       }},
      {"password",
       [](Generator& g, auto& p) {
         const std::string user = std::string(g.pick(kFirstNames)) + g.digits(1);
         switch (g.between(0, 12)) {
           case 0:
             return "DATABASE_URL=" + std::string(g.pick(std::array{"postgres", "postgresql"})) +
                    "://" + user + ":" + plant(p, "password", urlPassword(g)) +
                    "@db.internal:5432/orders";
           case 1:
             return "engine = create_engine(\"postgresql+psycopg2://etl:" +
                    plant(p, "password", urlPassword(g)) + "@10.0." +
                    std::to_string(g.between(0, 9)) + ".4/warehouse\")";
           case 2:
             return std::string(g.pick(std::array{"mongodb", "mongodb+srv"})) +
                    "://admin:" + plant(p, "password", urlPassword(g)) +
                    "@cluster0.example.net/app";
           case 3:
             return "REDIS_URL=" + std::string(g.pick(std::array{"redis", "rediss"})) +
                    "://default:" + plant(p, "password", urlPassword(g)) + "@cache:6379/0";
           case 4:
             return "BROKER=amqp://" + user + ":" + plant(p, "password", urlPassword(g)) +
                    "@mq.internal:5672/vhost";
           case 5:
             return "database:\n  host: db.internal\n  db_master_password: " +
                    plant(p, "password", humanPassword(g)) + "\n";
           case 6:
             return "MAIL_HOST=smtp.example.com\nMAIL_PASSWORD=" +
                    plant(p, "password", humanPassword(g)) + "\n";
           case 7:
             return "{\"smtpUser\": \"" + user + "\", \"smtpPassword\": \"" +
                    plant(p, "password", humanPassword(g)) + "\"}";
           case 8:
             return "variable \"db_password\" {\n  type    = string\n  default = \"" +
                    plant(p, "password", humanPassword(g)) + "\"\n}";
           case 9:
             return "$secure = ConvertTo-SecureString \"" + plant(p, "password", humanPassword(g)) +
                    "\" -AsPlainText -Force";
           case 10:
             return "curl -u " + user + ":" + plant(p, "password", humanPassword(g)) +
                    " https://ci.example.com/api/jobs";
           case 11:
             return "mysql -h db.internal -u root -p" + plant(p, "password", humanPassword(g)) +
                    " orders < dump.sql";
           default:
             return "Authorization: Basic " +
                    plant(p, "password", base64(user + ":" + humanPassword(g)));
         }
       }},
      {"generic_secret",
       [](Generator& g, auto& p) {
         const std::string value = g.mixed(kAlnum, g.between(16, 32));
         if (g.between(0, 4) == 0) {
           return "curl -H \"Authorization: Bearer " + plant(p, "generic_secret", value) +
                  "\" https://api.example.com/v2/items";
         }
         return g.pick(std::array{"\"api_key\": \"", "client_secret = '", "auth_token=",
                                  "const apiToken = \"", "secretKey: ", "SERVICE_TOKEN="}) +
                plant(p, "generic_secret", value);
       }},
      {"email",
       [](Generator& g, auto& p) {
         return "Please forward this to " +
                plant(p, "email",
                      std::string(g.pick(kFirstNames)) + "." + g.pick(kLastNames) + "@" +
                          g.pick(kDomains)) +
                " before Friday.";
       }},
      {"payment_card",
       [](Generator& g, auto& p) {
         const std::string number = cardNumber(g);
         const int style = g.between(0, 2);
         const std::string written =
             style == 0 ? number : grouped(number, 4, style == 1 ? ' ' : '-');
         return "The customer paid with card " + plant(p, "payment_card", written) + ", expiry 0" +
                std::to_string(g.between(1, 9)) + "/2" + std::to_string(g.between(6, 9)) + ".";
       }},
      {"iban",
       [](Generator& g, auto& p) {
         const std::string account = iban(g);
         return "Refund to IBAN " +
                plant(p, "iban", g.between(0, 1) == 0 ? account : grouped(account, 4, ' ')) +
                " please.";
       }},
      {"us_ssn",
       [](Generator& g, auto& p) {
         switch (g.between(0, 4)) {
           case 0:
             return "name,ssn,department\n" + std::string(g.pick(kFirstNames)) + "," +
                    plant(p, "us_ssn", ssn(g)) + ",Finance\n" + std::string(g.pick(kFirstNames)) +
                    "," + plant(p, "us_ssn", ssn(g)) + ",Legal\n";
           case 1:
             return "{\"employee\": \"" + std::string(g.pick(kLastNames)) + "\", \"ssn\": \"" +
                    plant(p, "us_ssn", ssn(g)) + "\"}";
           case 2:
             return "What social security number should go on the form?\n" +
                    plant(p, "us_ssn", ssn(g));
           case 3: {
             const std::string number = ssn(g);
             return "Employee SSN: " + plant(p, "us_ssn", number) +
                    "\nThe payroll export repeats it as " + plant(p, "us_ssn", number) + ".";
           }
           default:
             return g.pick(std::array{"Employee SSN: ", "her social security number is ", "SSN "}) +
                    plant(p, "us_ssn", ssn(g));
         }
       }},
      {"phone",
       [](Generator& g, auto& p) {
         const int style = g.between(0, 2);
         const std::string number = style == 0   ? "+44 20 " + g.digits(4) + " " + g.digits(4)
                                    : style == 1 ? "+1 (" + std::to_string(g.between(201, 989)) +
                                                       ") " + g.digits(3) + "-" + g.digits(4)
                                                 : "+49 30 " + g.digits(7);
         return "You can reach the on-call engineer at " + plant(p, "phone", number) + ".";
       }},
  };
}

std::vector<std::function<std::string(Generator&)>> hardNegatives() {
  return {
      [](Generator& g) {
        return "Request " + g.from(kHex, 8) + "-" + g.from(kHex, 4) + "-4" + g.from(kHex, 3) +
               "-a" + g.from(kHex, 3) + "-" + g.from(kHex, 12) + " timed out after 30s.";
      },
      [](Generator& g) { return "The regression came in with commit " + g.from(kHex, 40) + "."; },
      [](Generator& g) { return "sha256sum: " + g.from(kHex, 64) + "  release.tar.gz"; },
      [](Generator& g) {
        return "<img alt=\"logo\" src=\"data:image/png;base64,iVBORw0KGgo" + g.from(kBase64, 180) +
               "==\">";
      },
      [](Generator& g) {
        return std::string("For the sandbox use the test card ") +
               g.pick(std::array{"4242 4242 4242 4242", "4111 1111 1111 1111",
                                 "5555 5555 5555 4444", "4000 0566 5566 5556"}) +
               " with any CVC.";
      },
      [](Generator&) {
        return std::string(
            "```python\ntoken = get_token(session)\npassword = os.environ[\"DB_PASSWORD\"]\n"
            "tokenizer = AutoTokenizer.from_pretrained(name)\n```");
      },
      [](Generator& g) {
        return "Set max_tokens=" + std::to_string(g.between(256, 8192)) +
               " and temperature=0.7 in the request.";
      },
      [](Generator& g) {
        return "Order " + g.digits(3) + "-" + g.digits(2) + "-" + g.digits(4) +
               " shipped; tracking " + g.digits(12) + ".";
      },
      [](Generator&) {
        return std::string(
            "Use icon@2x.png on retina screens and git@github.com:acme/web.git for the remote.");
      },
      [](Generator& g) {
        return "Build " + std::to_string(g.between(1, 9)) + "." + std::to_string(g.between(0, 20)) +
               "." + std::to_string(g.between(0, 99)) + " at " + g.digits(13) + " ms.";
      },
      [](Generator& g) {
        return "integrity: sha512-" + g.from(kBase64, 40) + " in package-lock.json";
      },
      [](Generator&) {
        return std::string(
            "const secret = process.env.SECRET;\nif (!secret) throw new Error('missing');");
      },
      [](Generator& g) {
        return std::string(g.pick(std::array{
            "DATABASE_URL=postgres://app:${DB_PASSWORD}@db:5432/orders",
            "Connect with postgres://user:password@localhost:5432/mydb for local development.",
            "mysql://root:<password>@localhost/app", "password: ${{ secrets.DB_PASSWORD }}",
            "MAIL_PASSWORD=your_password_here", "db_password: changeme",
            "Authorization: Bearer <token>", "docker run -u 1000:1000 -p 8080:80 app"}));
      },
      [](Generator& g) { return "password_hash = \"" + g.from(kHex, 32) + "\""; },
      [](Generator& g) {
        return "order,part,qty\n" + g.digits(5) + "," + g.digits(3) + "-" + g.digits(2) + "-" +
               g.digits(4) + "," + std::to_string(g.between(1, 9)) + "\n";
      },
  };
}

}  // namespace

std::vector<LabelledPrompt> labelledCorpus(unsigned seed, int promptsPerKind,
                                           int hardNegativeCount) {
  Generator g(seed);
  const auto kinds = planters();
  const auto negatives = hardNegatives();
  std::vector<LabelledPrompt> corpus;
  for (const auto& kind : kinds) {
    for (int i = 0; i < promptsPerKind; ++i) {
      LabelledPrompt prompt;
      std::string body = kind.plant(g, prompt.planted);
      // Half the prompts also carry a hard negative, as real prompts mix both.
      if (g.between(0, 1) == 0) body += "\n" + g.pick(negatives)(g);
      prompt.text = std::string(g.pick(kOpenings)) + body + g.pick(kClosings);
      corpus.push_back(std::move(prompt));
    }
  }
  for (int i = 0; i < hardNegativeCount; ++i) {
    corpus.push_back(
        {std::string(g.pick(kOpenings)) + g.pick(negatives)(g) + g.pick(kClosings), {}});
  }
  return corpus;
}

}  // namespace ml::bench
