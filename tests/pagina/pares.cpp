// Os pares dos testes C++ (tests/apoio) para os testes da página, que são JavaScript: cada
// execução sobe um par, escreve uma linha JSON com o que o teste precisa dele (portas, base_url)
// e atende pedidos, uma linha JSON por pedido na entrada padrão ({"id": 1, "cmd": "...", ...}),
// uma resposta por linha na saída ({"id": 1, "ok": ...} ou {"id": 1, "erro": "..."}). Quando a
// entrada fecha (o teste acabou, ou caiu) o par é parado pelos destrutores de sempre.
//
//   brivo-tui-pares painel   [OPCOES]   o painel falso (HTTP; {"https": true} para HTTPS)
//   brivo-tui-pares kamailio [OPCOES]   o kamailio de teste (OpcoesKamailio em JSON)
//   brivo-tui-pares baresip  OPCOES     o telefone do outro lado ({"conta": "...", "fonte": ...})
//   brivo-tui-pares sipp     OPCOES     um cenário sipp ({"cenario": "<xml>", ...})

#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/kamailio_processo.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/sipp.hpp"
#include "apoio/som_virtual.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace brivo;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

/// Um par em execução: o que ele anuncia na partida e como atende cada pedido.
struct Par {
    // main holds the pair through a unique_ptr to this base, so the destructor must be virtual for
    // the derived members to be destroyed and the pair stopped.
    virtual ~Par() = default;
    // Called once, after construction and before the first request is read, so its line comes
    // ahead of any response.
    virtual ordered_json anuncio() = 0;
    /// O valor da resposta; uma exceção vira {"erro": texto}.
    virtual ordered_json atender(const std::string& cmd, const json& pedido) = 0;
};

// Lifetime in whole seconds, taken from "vida_s" when given. The default depends on the pair: 600
// for kamailio, 300 for baresip, 120 for sipp.
std::chrono::seconds vida_de(const json& opcoes, int padrao) {
    return std::chrono::seconds(opcoes.value("vida_s", padrao));
}

ordered_json como_json(const teste::RequisicaoRecebida& r) {
    ordered_json cabecalhos = ordered_json::array();
    // Each header becomes a [name, value] array instead of an object key, so repeated names and
    // their order survive.
    for (const auto& [nome, valor] : r.cabecalhos) cabecalhos.push_back({nome, valor});
    return {{"metodo", r.metodo}, {"alvo", r.alvo}, {"caminho", r.caminho()}, {"cabecalhos", cabecalhos},
            {"corpo", r.corpo}, {"conexao", r.conexao}};
}

struct ParPainel : Par {
    teste::PainelFalso painel;
    explicit ParPainel(const json& o) : painel(teste::PainelFalso::Opcoes{o.value("https", false)}) {}

    ordered_json anuncio() override {
        ordered_json a{{"base_url", painel.base_url()},
                       {"usuarios", ordered_json::array({{{"usuario", "joana"}, {"senha", "s3nha"}, {"dois_fatores", false}},
                                                         {{"usuario", "duplo"}, {"senha", "s3nha"}, {"dois_fatores", true}}})},
                       {"codigo_acesso", teste::PainelFalso::codigo_acesso},
                       {"codigo_2fa", teste::PainelFalso::codigo_2fa},
                       {"perfil_padrao", teste::PainelFalso::perfil_padrao()}};
        // The key is left out when there is no certificate, so whoever reads the announcement must
        // treat it as optional.
        if (!painel.certificado_pem().empty()) a["certificado_pem"] = painel.certificado_pem();
        return a;
    }

    ordered_json atender(const std::string& cmd, const json& p) override {
        // Absent fields give a 200 with an empty body, no delay, used once. Only "metodo" and
        // "caminho" are required: at() throws without them, and main turns that into an "erro"
        // response.
        if (cmd == "roteirizar") {
            teste::RespostaRoteirizada r;
            r.status = p.value("status", 200);
            // Same [name, value] form that como_json produces.
            for (const auto& c : p.value("cabecalhos", json::array())) r.cabecalhos.emplace_back(c.at(0), c.at(1));
            // "json" wins over "corpo" when both are present. Its Content-Type is appended after
            // the headers from the request and does not replace one given there.
            if (p.contains("json")) {
                r.corpo = p.at("json").dump();
                r.cabecalhos.emplace_back("Content-Type", "application/json");
            } else {
                r.corpo = p.value("corpo", "");
            }
            r.atraso_antes_dos_cabecalhos = std::chrono::milliseconds(p.value("atraso_ms", 0));
            r.fechar_sem_resposta = p.value("fechar_sem_resposta", false);
            r.calar = p.value("calar", false);
            painel.roteirizar(p.at("metodo"), p.at("caminho"), std::move(r), p.value("vezes", 1));
            // Becomes {"ok": null}: the key is present even when the command has nothing to
            // return.
            return nullptr;
        }
        if (cmd == "diario") {
            ordered_json d = ordered_json::array();
            for (const auto& r : painel.diario()) d.push_back(como_json(r));
            return d;
        }
        if (cmd == "marcar_qr") {
            painel.marcar_qr(p.at("codigo"), p.at("status"), p.value("usuario", "joana"));
            return nullptr;
        }
        if (cmd == "adicionar_usuario") {
            painel.adicionar_usuario({p.at("usuario"), p.at("senha"), p.value("email", ""), p.value("telefone", ""),
                                      p.value("dois_fatores", false),
                                      p.contains("perfil") ? ordered_json(p.at("perfil")) : teste::PainelFalso::perfil_padrao()});
            return nullptr;
        }
        if (cmd == "definir_perfil") {
            painel.definir_perfil(p.at("usuario"), ordered_json(p.at("perfil")));
            return nullptr;
        }
        if (cmd == "definir_contatos") {
            painel.definir_contatos(ordered_json(p.at("contatos")));
            return nullptr;
        }
        if (cmd == "chamadas") return painel.chamadas();
        if (cmd == "tokens") return painel.tokens_de_acesso();
        throw std::runtime_error("pedido desconhecido do painel: " + cmd);
    }
};

struct ParKamailio : Par {
    teste::Kamailio kam;
    // Static because it runs in the initializer of kam, before that member exists. Most fallbacks
    // are read from the freshly built k, so an absent key keeps the default of OpcoesKamailio;
    // "modo", "vida_s", "tcp" and "chamadas" have theirs written here.
    static teste::OpcoesKamailio opcoes(const json& o) {
        teste::OpcoesKamailio k;
        k.realm = o.value("realm", k.realm);
        k.senha = o.value("senha", k.senha);
        k.algoritmo = o.value("algoritmo", k.algoritmo);
        k.max_expires = o.value("max_expires", k.max_expires);
        // The mode travels as the number of the enumerator, here and in the "modo" command.
        k.modo = teste::ModoKamailio(o.value("modo", 0));
        if (o.contains("tcp_connection_lifetime")) k.tcp_connection_lifetime = o.at("tcp_connection_lifetime").get<unsigned>();
        k.vida = vida_de(o, 600);
        k.tcp = o.value("tcp", true);
        k.chamadas = o.value("chamadas", false);
        k.usuario_desafiado = o.value("usuario_desafiado", k.usuario_desafiado);
        return k;
    }
    explicit ParKamailio(const json& o) : kam(opcoes(o)) {}

    ordered_json anuncio() override {
        // Read back from the running instance, so defaults the caller did not pass are announced
        // too.
        return {{"porta", kam.porta()}, {"realm", kam.opcoes().realm}, {"senha", kam.opcoes().senha},
                {"diretorio", kam.diretorio().string()}};
    }
    ordered_json atender(const std::string& cmd, const json& p) override {
        if (cmd == "modo") return kam.mudar_modo(teste::ModoKamailio(p.at("modo").get<int>()));
        if (cmd == "max_expires") return kam.mudar_max_expires(p.at("segundos"));
        if (cmd == "log") return kam.log();
        throw std::runtime_error("pedido desconhecido do kamailio: " + cmd);
    }
};

/// O áudio que o baresip manda: silêncio, um tom ({"tom_hz": 1000}) ou um WAV dado (8 kHz mono).
std::filesystem::path fonte_baresip(const json& o) {
    const auto dir = teste::diretorio_de_par("fonte-baresip");
    const auto duracao = std::chrono::milliseconds(o.value("duracao_ms", 60'000));
    // A given WAV wins over "tom_hz" and is used as it is, with "duracao_ms" ignored.
    if (o.contains("wav")) return o.at("wav").get<std::string>();
    const auto arquivo = dir / "fonte.wav";
    // Both branches write 8000 samples per second. Silence therefore takes 8 zero samples per
    // millisecond: the default 60000 ms gives 480000.
    if (o.contains("tom_hz")) teste::escrever_wav(arquivo, testes::gerar_seno(o.at("tom_hz"), 8000, 0.5, duracao));
    else teste::escrever_wav(arquivo, std::vector<std::int16_t>(std::size_t(duracao.count()) * 8, 0));
    return arquivo;
}

struct ParBaresip : Par {
    teste::Baresip baresip;
    // The arguments are evaluated before the constructor of Baresip runs, so a generated source
    // file is already written when it starts.
    explicit ParBaresip(const json& o)
        : baresip(fonte_baresip(o), o.value("conta", "<sip:2002@127.0.0.1>;regint=0;answermode=auto"), vida_de(o, 300)) {}

    ordered_json anuncio() override {
        return {{"porta_sip", baresip.porta_sip()}, {"porta_ctrl", baresip.porta_ctrl()}};
    }
    ordered_json atender(const std::string& cmd, const json& p) override {
        if (cmd == "comando") return baresip.comando(p.at("nome"), p.value("params", ""));
        if (cmd == "log") return baresip.log();
        if (cmd == "gravacao") {
            // Having no recording is not an error: the response is {"ok": null}, otherwise the
            // path as text.
            auto g = baresip.gravacao_recebida();
            return g ? ordered_json(g->string()) : ordered_json(nullptr);
        }
        throw std::runtime_error("pedido desconhecido do baresip: " + cmd);
    }
};

struct ParSipp : Par {
    teste::Sipp sipp;
    // "cenario" is the only required option; without it at() throws and main exits with 1 before
    // announcing anything.
    explicit ParSipp(const json& o)
        : sipp(o.at("cenario"), o.value("tcp", false), vida_de(o, 120), o.value("destino", ""),
               o.value("porta", 0), o.value("chamadas", 1u)) {}

    ordered_json anuncio() override { return {{"porta", sipp.porta()}}; }
    ordered_json atender(const std::string& cmd, const json& p) override {
        // main handles one request at a time, so no other request is read until this wait returns.
        if (cmd == "esperar") return sipp.esperar(std::chrono::milliseconds(p.value("prazo_ms", 10'000)));
        if (cmd == "mensagens") return sipp.mensagens();
        if (cmd == "log") return sipp.log();
        throw std::runtime_error("pedido desconhecido do sipp: " + cmd);
    }
};

void escrever(const ordered_json& linha) {
    // dump() without indentation escapes line breaks inside strings, which keeps each message on
    // one line. The flush matters because stdout to a pipe is block buffered: without it the test
    // would wait for a line still held here.
    std::fputs((linha.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when the pair cannot be built, and 0 when the input
// closes.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "uso: brivo-tui-pares painel|kamailio|baresip|sipp [OPCOES_JSON]\n");
        return 2;
    }
    const std::string tipo = argv[1];
    std::unique_ptr<Par> par;
    try {
        // This parse throws on malformed text, unlike the one in the loop: bad options end the
        // program with a message on stderr.
        const json opcoes = argc == 3 ? json::parse(argv[2]) : json::object();
        if (tipo == "painel") par = std::make_unique<ParPainel>(opcoes);
        else if (tipo == "kamailio") par = std::make_unique<ParKamailio>(opcoes);
        else if (tipo == "baresip") par = std::make_unique<ParBaresip>(opcoes);
        else if (tipo == "sipp") par = std::make_unique<ParSipp>(opcoes);
        else throw std::runtime_error("par desconhecido: " + tipo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brivo-tui-pares %s: %s\n", tipo.c_str(), e.what());
        return 1;
    }
    escrever(par->anuncio());
    std::string linha;
    while (std::getline(std::cin, linha)) {
        if (linha.empty()) continue;
        ordered_json resposta;
        // With exceptions turned off, invalid text yields a discarded value, so one bad line does
        // not end the loop.
        json pedido = json::parse(linha, nullptr, false);
        if (pedido.is_discarded() || !pedido.is_object()) {
            escrever({{"id", nullptr}, {"erro", "pedido que não é um objeto JSON"}});
            continue;
        }
        // Echoed with whatever type it came in, or null when absent, and set before the attempt so
        // that failures carry it too.
        resposta["id"] = pedido.value("id", json());
        try {
            // The right side is evaluated before resposta["ok"] is created, so a throwing command
            // leaves no "ok" key beside "erro". Reading "cmd" inside the try also covers a value
            // that is not a string.
            resposta["ok"] = par->atender(pedido.value("cmd", ""), pedido);
        } catch (const std::exception& e) {
            resposta["erro"] = e.what();
        }
        escrever(resposta);
    }
    return 0;
}
