// sip-analisar: lê uma mensagem SIP da entrada padrão e imprime um objeto JSON com o que a
// pilha entendeu dela. Serve à depuração, ao trabalho no corpus de fuzz e a testes de fora.
//
//   {"ok":true,"tipo":"requisicao","metodo":"INVITE","uri":"sip:…","cabecalhos":[["Via","…"],…],
//    "via":[{"transporte":"UDP","host":"…",…}],"corpo_bytes":N}
//   {"ok":false,"erro":"…"}
// Sai com 0 quando a mensagem foi lida, 1 quando não.

#include "sip/pilha/analisador.hpp"
#include "sip/pilha/via.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using brivo::sip::pilha::LimitesMensagem;
// ordered_json: as chaves saem na ordem em que são postas (ok, tipo, metodo…).
using json = nlohmann::ordered_json;

json via_json(const brivo::sip::pilha::Via& v) {
    json j = {{"transporte", v.transporte}, {"host", v.host}};
    if (v.porta) j["porta"] = *v.porta;
    if (auto b = v.branch()) j["branch"] = std::string(*b);
    if (auto r = v.received()) j["received"] = std::string(*r);
    if (v.tem_rport()) j["rport"] = v.rport() ? json(*v.rport()) : json(true);
    return j;
}

void imprimir(const json& j) {
    // Bytes que não são UTF-8 (permitidos em SIP) saem como U+FFFD em vez de derrubar a saída.
    std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace

int main() {
    namespace pilha = brivo::sip::pilha;
    const LimitesMensagem limites;
    // Lê no máximo um byte além do limite: o bastante para o analisador recusar por tamanho.
    std::string entrada;
    char bloco[8192];
    while (entrada.size() <= limites.tamanho_maximo) {
        auto n = std::fread(bloco, 1, sizeof bloco, stdin);
        if (n == 0) break;
        entrada.append(bloco, n);
    }
    auto r = pilha::analisar_mensagem(entrada, limites);
    if (!r) {
        std::string erro(pilha::descrever(r.erro().tipo));
        if (!r.erro().cabecalho.empty()) erro += ": " + r.erro().cabecalho;
        imprimir({{"ok", false}, {"erro", erro}});
        return 1;
    }
    const auto& m = *r;
    json j = {{"ok", true}};
    if (m.eh_requisicao()) {
        j["tipo"] = "requisicao";
        j["metodo"] = m.metodo;
        j["uri"] = m.uri;
    } else {
        j["tipo"] = "resposta";
        j["status"] = m.status;
        j["razao"] = m.razao;
    }
    json cabecalhos = json::array();
    for (const auto& c : m.cabecalhos) cabecalhos.push_back({c.nome, c.valor});
    j["cabecalhos"] = std::move(cabecalhos);
    json vias = json::array();
    if (auto vs = pilha::vias(m))
        for (const auto& v : *vs) vias.push_back(via_json(v));
    j["via"] = std::move(vias);
    j["corpo_bytes"] = m.corpo.size();
    imprimir(j);
    return 0;
}
