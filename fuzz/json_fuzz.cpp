// Alvo de libFuzzer da leitura estrita de JSON. Além de não travar nem vazar, confere que
// o que a leitura aceita sai por escrever() num JSON que ela mesma relê igual.
#include "nucleo/json_estrito.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json = brivo::nucleo::json;

namespace {

constexpr json::Limites limites_json{.profundidade = 32, .bytes = 64 * 1024};

// Um registro qualquer com campos de vários tipos, lido como objeto ou array.
struct Amostra {
    std::string texto;
    std::uint16_t porta = 0;
    std::optional<std::int64_t> inteiro;
    std::optional<double> real;
    std::optional<bool> logico;
    std::optional<std::map<std::string, std::string>> mapa;
    std::optional<std::vector<Amostra>> filhos;
};

brivo::nucleo::Resultado<Amostra, json::FalhaJson> ler_json(const json::Valor& v,
                                                            std::type_identity<Amostra>) {
    Amostra a;
    auto r = json::ler_registro(v, json::vincular("texto", a.texto), json::vincular("porta", a.porta),
                                json::vincular("inteiro", a.inteiro), json::vincular("real", a.real),
                                json::vincular("logico", a.logico), json::vincular("mapa", a.mapa),
                                json::vincular("filhos", a.filhos));
    if (!r) return brivo::nucleo::falha(std::move(r.erro()));
    return a;
}

void exigir(bool condicao) {
    if (!condicao) __builtin_trap();
}

void conferir_falha(const json::FalhaJson& f) {
    exigir(!f.descricao.empty());
    // O token lido por último (talvez o começo de uma senha) nunca entra na descrição.
    exigir(f.descricao.find("last read") == std::string::npos);
}

template <class T>
void tentar(const json::Valor& v) {
    auto r = json::ler_como<T>(v);
    if (!r) conferir_falha(r.erro());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    auto v = json::ler(texto, limites_json);
    if (!v) {
        conferir_falha(v.erro());
        return 0;
    }

    tentar<Amostra>(*v);
    tentar<std::vector<Amostra>>(*v);
    tentar<std::uint16_t>(*v);
    tentar<std::int8_t>(*v);
    tentar<std::uint64_t>(*v);
    tentar<double>(*v);
    tentar<std::optional<std::string>>(*v);
    tentar<std::map<std::string, std::string>>(*v);
    tentar<std::vector<std::optional<std::uint32_t>>>(*v);
    if (auto reg = json::Registro::abrir(*v, {"a", "b", "c"}); reg) {
        auto a = reg->campo<std::string>("a");
        if (!a) conferir_falha(a.erro());
        auto b = reg->opcional<std::vector<std::int32_t>>("b");
        if (!b) conferir_falha(b.erro());
    } else {
        conferir_falha(reg.erro());
    }

    // Ida e volta: a escrita do que foi lido é JSON válido e estável.
    std::string primeira = json::escrever(json::para_json(*v));
    auto relido = json::ler(primeira, {.profundidade = limites_json.profundidade, .bytes = 1u << 24});
    exigir(relido.ok());
    exigir(json::escrever(json::para_json(*relido)) == primeira);
    return 0;
}
