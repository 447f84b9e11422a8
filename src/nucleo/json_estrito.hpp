#pragma once
// Leitura estrita do JSON que vem de fora (respostas do painel, argumentos dos comandos da
// página) e escrita do JSON que o núcleo devolve.
//
// Regras de leitura de um registro (um tipo com campos declarados):
//   - as chaves casam exatamente, byte a byte (maiúsculas contam);
//   - chaves que o registro não declara são puladas, mesmo repetidas;
//   - uma chave declarada que aparece duas vezes falha (ErroJson::duplicada);
//   - valor de tipo errado falha (ErroJson::tipo);
//   - inteiro só aceita número inteiro dentro do intervalo do tipo: "1.0" e "1e2" são reais
//     e falham (tipo); 70000 para uint16 ou -1 para natural falham (intervalo); "-0" é o
//     inteiro 0;
//   - campo opcional ausente ou null é vazio;
//   - o registro pode chegar como array dos seus valores na ordem declarada; os últimos
//     podem faltar (lidos como ausentes), um array maior que a lista de campos falha.
// A entrada inteira é limitada em bytes (checado antes de qualquer análise) e em
// profundidade de aninhamento; UTF-8 inválido falha.
//
// As descrições de falha são curtas, em inglês (compõem o texto "invalid args ..." do
// despachante), e nunca repetem o conteúdo de um valor de texto: senhas e tokens chegam
// como argumentos. Dizem o tipo encontrado, o esperado e onde (`conta.porta`, `[3].nome`).
//
// Tipos do resto do núcleo se tornam legíveis declarando, no namespace do próprio tipo,
//
//     Resultado<ContaSip, FalhaJson> ler_json(const Valor& v, std::type_identity<ContaSip>);
//
// que ler_como<ContaSip>, Registro::campo<ContaSip>, std::vector<ContaSip> e
// std::optional<ContaSip> passam a encontrar por ADL. O jeito curto de escrever uma:
//
//     Resultado<ContaSip, FalhaJson> ler_json(const Valor& v, std::type_identity<ContaSip>) {
//         ContaSip c;
//         auto r = json::ler_registro(v, json::vincular("servidor", c.servidor),
//                                     json::vincular("porta", c.porta),            // uint16_t
//                                     json::vincular("auth_usuario", c.auth_usuario)); // optional
//         if (!r) return falha(std::move(r.erro()));
//         return c;
//     }
//
// A ordem dos vínculos é a ordem declarada (a que vale para o registro em forma de array);
// um destino std::optional<T> é opcional, qualquer outro é obrigatório.

#include "nucleo/resultado.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brivo::nucleo::json {

enum class ErroJson { sintaxe, profundidade, tamanho, tipo, intervalo, ausente, duplicada };

struct FalhaJson {
    ErroJson tipo;
    std::string chave;      // caminho do campo que falhou ("conta.porta", "[2].nome"); vazio na raiz
    std::string descricao;  // nunca contém o conteúdo de um valor de texto
};

struct Limites {
    std::size_t profundidade = 64;    // objetos e arrays aninhados; nenhum par precisa de mais que ~5
    std::size_t bytes = 16u << 20;    // muito acima da maior resposta do painel (~50 registros)
};

enum class TipoValor { nulo, logico, inteiro, natural, real, texto, lista, objeto };

struct Membro;

/// Árvore lida. Números: `natural` para inteiros sem sinal escritos sem fração/expoente,
/// `inteiro` para os negativos (e "-0"), `real` para tudo que tem fração ou expoente ou não
/// cabe em 64 bits. Objetos guardam os membros na ordem lida, com duplicatas.
class Valor {
public:
    using Lista = std::vector<Valor>;
    using Objeto = std::vector<Membro>;

    // Os corpos ficam depois de Membro: o variant precisa do tipo completo.
    Valor() = default;
    explicit Valor(bool v);
    explicit Valor(std::int64_t v);
    explicit Valor(std::uint64_t v);
    explicit Valor(double v);
    explicit Valor(std::string v);
    explicit Valor(Lista v);
    explicit Valor(Objeto v);

    TipoValor tipo() const { return static_cast<TipoValor>(dado_.index()); }
    bool nulo() const { return tipo() == TipoValor::nulo; }

    // nullptr quando o valor é de outro tipo.
    const bool* logico() const { return std::get_if<bool>(&dado_); }
    const std::int64_t* inteiro() const { return std::get_if<std::int64_t>(&dado_); }
    const std::uint64_t* natural() const { return std::get_if<std::uint64_t>(&dado_); }
    const double* real() const { return std::get_if<double>(&dado_); }
    const std::string* texto() const { return std::get_if<std::string>(&dado_); }
    const Lista* lista() const { return std::get_if<Lista>(&dado_); }
    Lista* lista() { return std::get_if<Lista>(&dado_); }
    const Objeto* objeto() const { return std::get_if<Objeto>(&dado_); }
    Objeto* objeto() { return std::get_if<Objeto>(&dado_); }

    /// Primeiro membro com essa chave exata; nullptr se não é objeto ou não tem a chave.
    const Valor* membro(std::string_view chave) const;

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Lista,
                 Objeto>
        dado_;
};

struct Membro {
    std::string chave;
    Valor valor;
};

inline Valor::Valor(bool v) : dado_(v) {}
inline Valor::Valor(std::int64_t v) : dado_(v) {}
inline Valor::Valor(std::uint64_t v) : dado_(v) {}
inline Valor::Valor(double v) : dado_(v) {}
inline Valor::Valor(std::string v) : dado_(std::move(v)) {}
inline Valor::Valor(Lista v) : dado_(std::move(v)) {}
inline Valor::Valor(Objeto v) : dado_(std::move(v)) {}

/// Nome do tipo de JSON para mensagens: "null", "boolean", "integer", "float", "string",
/// "array", "object".
std::string_view nome_do_tipo(const Valor& v);

/// Analisa `texto` inteiro (nada depois do valor além de espaço). Não lança.
Resultado<Valor, FalhaJson> ler(std::string_view texto, Limites limites = {});

namespace detalhe {
FalhaJson falha_tipo(const Valor& encontrado, std::string_view esperado);
FalhaJson falha_intervalo(std::string_view esperado);
FalhaJson falha_ausente(std::string_view chave);
FalhaJson falha_duplicada(std::string_view chave);
FalhaJson falha_chave_repetida_no_mapa();
/// Põe `chave` (ou `[indice]`) na frente do caminho de uma falha vinda de dentro.
FalhaJson dentro_de(FalhaJson f, std::string_view chave);
FalhaJson dentro_de(FalhaJson f, std::size_t indice);

Resultado<std::int64_t, FalhaJson> ler_com_sinal(const Valor& v, std::int64_t minimo,
                                                 std::int64_t maximo, std::string_view nome);
Resultado<std::uint64_t, FalhaJson> ler_sem_sinal(const Valor& v, std::uint64_t maximo,
                                                  std::string_view nome);

template <class I>
constexpr std::string_view nome_inteiro() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

template <class T>
struct e_opcional : std::false_type {};
template <class T>
struct e_opcional<std::optional<T>> : std::true_type {};
}  // namespace detalhe

// Leitores dos tipos básicos. Tipos de outros módulos declaram o seu ler_json no próprio
// namespace (veja o topo do arquivo).
Resultado<std::string, FalhaJson> ler_json(const Valor& v, std::type_identity<std::string>);
Resultado<bool, FalhaJson> ler_json(const Valor& v, std::type_identity<bool>);
/// Aceita inteiros também, como todo leitor de JSON faz com números reais.
Resultado<double, FalhaJson> ler_json(const Valor& v, std::type_identity<double>);
/// Cópia do próprio valor, para quem repassa um trecho sem interpretá-lo.
Resultado<Valor, FalhaJson> ler_json(const Valor& v, std::type_identity<Valor>);

template <class I>
    requires(std::integral<I> && !std::same_as<I, bool>)
Resultado<I, FalhaJson> ler_json(const Valor& v, std::type_identity<I>) {
    if constexpr (std::is_signed_v<I>) {
        auto r = detalhe::ler_com_sinal(v, std::numeric_limits<I>::min(),
                                        std::numeric_limits<I>::max(), detalhe::nome_inteiro<I>());
        if (!r) return falha(std::move(r.erro()));
        return static_cast<I>(*r);
    } else {
        auto r = detalhe::ler_sem_sinal(v, std::numeric_limits<I>::max(),
                                        detalhe::nome_inteiro<I>());
        if (!r) return falha(std::move(r.erro()));
        return static_cast<I>(*r);
    }
}

template <class T>
Resultado<T, FalhaJson> ler_como(const Valor& v);

/// null → nullopt; qualquer outra coisa precisa ler como T.
template <class T>
Resultado<std::optional<T>, FalhaJson> ler_json(const Valor& v,
                                                std::type_identity<std::optional<T>>) {
    if (v.nulo()) return std::optional<T>{};
    auto r = ler_como<T>(v);
    if (!r) return falha(std::move(r.erro()));
    return std::optional<T>(std::move(*r));
}

template <class T>
Resultado<std::vector<T>, FalhaJson> ler_json(const Valor& v,
                                              std::type_identity<std::vector<T>>) {
    const auto* lista = v.lista();
    if (!lista) return falha(detalhe::falha_tipo(v, "array"));
    std::vector<T> saida;
    saida.reserve(lista->size());
    for (std::size_t i = 0; i < lista->size(); ++i) {
        auto r = ler_como<T>((*lista)[i]);
        if (!r) return falha(detalhe::dentro_de(std::move(r.erro()), i));
        saida.push_back(std::move(*r));
    }
    return saida;
}

/// Mapa livre: todas as chaves são aceitas; uma chave repetida falha (duplicada), como
/// num registro. As chaves de um mapa vêm de fora e podem ser qualquer texto, então não
/// entram no caminho da falha: um valor ruim aparece como `*`.
template <class T>
Resultado<std::map<std::string, T>, FalhaJson> ler_json(
    const Valor& v, std::type_identity<std::map<std::string, T>>) {
    const auto* objeto = v.objeto();
    if (!objeto) return falha(detalhe::falha_tipo(v, "object"));
    std::map<std::string, T> saida;
    for (const auto& m : *objeto) {
        if (saida.contains(m.chave)) return falha(detalhe::falha_chave_repetida_no_mapa());
        auto r = ler_como<T>(m.valor);
        if (!r) return falha(detalhe::dentro_de(std::move(r.erro()), std::string_view("*")));
        saida.emplace(m.chave, std::move(*r));
    }
    return saida;
}

template <class T>
Resultado<T, FalhaJson> ler_como(const Valor& v) {
    // Sem qualificação: tipos de outros namespaces são achados por ADL.
    return ler_json(v, std::type_identity<T>{});
}

/// Visão de um registro declarado sobre um objeto ou um array. Guarda ponteiros para
/// dentro de `v`: o Valor precisa viver mais que o Registro.
class Registro {
public:
    /// Falha se `v` não é objeto nem array (tipo), se uma chave declarada aparece duas
    /// vezes (duplicada) ou se o array tem mais valores que campos (tipo).
    static Resultado<Registro, FalhaJson> abrir(const Valor& v,
                                                std::vector<std::string_view> campos_na_ordem);

    /// Ausente → ErroJson::ausente com a chave; o resto como ler_como<T>, com a chave no
    /// caminho da falha.
    template <class T>
    Resultado<T, FalhaJson> campo(std::string_view nome) const {
        const Valor* v = bruto(nome);
        if (!v) return falha(detalhe::falha_ausente(nome));
        auto r = ler_como<T>(*v);
        if (!r) return falha(detalhe::dentro_de(std::move(r.erro()), nome));
        return r;
    }

    /// Ausente ou null → nullopt.
    template <class T>
    Resultado<std::optional<T>, FalhaJson> opcional(std::string_view nome) const {
        const Valor* v = bruto(nome);
        if (!v || v->nulo()) return std::optional<T>{};
        auto r = ler_como<T>(*v);
        if (!r) return falha(detalhe::dentro_de(std::move(r.erro()), nome));
        return std::optional<T>(std::move(*r));
    }

    /// Lê em `destino`: opcional quando T é std::optional, obrigatório nos outros casos.
    template <class T>
    Resultado<void, FalhaJson> preencher(std::string_view nome, T& destino) const {
        if constexpr (detalhe::e_opcional<T>::value) {
            auto r = opcional<typename T::value_type>(nome);
            if (!r) return falha(std::move(r.erro()));
            destino = std::move(*r);
        } else {
            auto r = campo<T>(nome);
            if (!r) return falha(std::move(r.erro()));
            destino = std::move(*r);
        }
        return {};
    }

    /// nullptr se o campo não veio (ou não foi declarado).
    const Valor* bruto(std::string_view nome) const;

private:
    Registro() = default;
    std::vector<std::string> campos_;
    std::vector<const Valor*> valores_;  // paralelo a campos_; nullptr = ausente
};

template <class T>
struct Vinculo {
    std::string_view nome;
    T* destino;
};

template <class T>
Vinculo<T> vincular(std::string_view nome, T& destino) {
    return {nome, &destino};
}

/// Abre `v` como registro com os campos na ordem dos vínculos e lê cada um no seu destino,
/// nessa ordem; a primeira falha decide.
template <class... T>
Resultado<void, FalhaJson> ler_registro(const Valor& v, Vinculo<T>... vinculos) {
    auto registro = Registro::abrir(v, {vinculos.nome...});
    if (!registro) return falha(std::move(registro.erro()));
    Resultado<void, FalhaJson> r;
    ((r.ok() ? void(r = registro->preencher(vinculos.nome, *vinculos.destino)) : void()), ...);
    return r;
}

/// JSON compacto. UTF-8 inválido nos textos vira U+FFFD; reais não finitos viram null.
/// Não lança.
std::string escrever(const nlohmann::ordered_json& j);
std::string escrever(const nlohmann::json& j);

/// De volta para nlohmann, com os membros na ordem lida; numa chave repetida fica a
/// primeira ocorrência.
nlohmann::ordered_json para_json(const Valor& v);

}  // namespace brivo::nucleo::json
