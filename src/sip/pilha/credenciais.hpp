#pragma once
// Credenciais por realm (RFC 3261 §22.3): um pedido pode atravessar um proxy que pede
// Proxy-Authorization (407) e um registrador que pede Authorization (401), cada um com o seu
// realm. A repetição leva as credenciais de todos os realms já desafiados, não só do último.
//
// A decisão de repetir ou desistir é pura (só a mensagem recebida e o que já foi respondido):
//   - um realm desafiado pela primeira vez nesta rodada é respondido;
//   - um realm que já respondemos nesta rodada e volta sem stale=true recusou a senha
//     (RFC 2617 §3.2.1); com stale=true, responde de novo com o nonce novo;
//   - um realm de uma rodada anterior desafiado de novo é respondido como novo.
// Uma rodada é um pedido original com as suas repetições; nova_rodada() a recomeça. Um pedido
// novo sai sem credenciais: o nonce da central costuma vencer antes da renovação seguinte, e
// mandar de antemão só trocaria um 401 por um 401 stale.
// Não é thread-safe: um objeto por registro ou diálogo.

#include "sip/pilha/digest.hpp"
#include "sip/pilha/mensagem.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

enum class DecisaoDesafio : unsigned char {
    repetir,       // mandar de novo com autorizacoes()
    recusada,      // um realm já respondido voltou sem stale, ou respostas demais na rodada
    sem_resposta,  // nenhum desafio utilizável (esquema, algoritmo ou qop sem suporte)
};

class CredenciaisPorRealm {
public:
    /// Respostas a desafios numa rodada: um proxy, um registrador e algumas renovações stale.
    static constexpr int max_respostas_por_rodada = 4;

    explicit CredenciaisPorRealm(CredencialDigest credencial);

    /// Começa um pedido original novo: nenhum realm conta como respondido nesta rodada.
    void nova_rodada();

    /// Lê os WWW-Authenticate e Proxy-Authenticate de uma 401/407 e decide.
    DecisaoDesafio absorver(const Mensagem& resposta);

    /// Um Authorization ou Proxy-Authorization por realm desafiado nesta rodada, na ordem em
    /// que foram desafiados, calculados para este pedido (o nc de cada nonce cresce a cada
    /// chamada). Falha só quando a fonte aleatória do cnonce falha.
    nucleo::Resultado<std::vector<Cabecalho>, ErroDigest> autorizacoes(std::string_view metodo, std::string_view uri,
                                                                       std::string_view corpo = {});

    /// O motivo do último sem_resposta (para o log; nunca traz segredo).
    std::optional<ErroDigest> ultimo_erro() const { return ultimo_erro_; }
    bool vazio() const { return realms_.empty(); }
    std::size_t quantidade() const { return realms_.size(); }

private:
    struct Realm {
        DesafioDigest desafio;
        bool respondido_na_rodada = false;
    };
    Realm* achar(bool proxy, std::string_view realm);

    AutenticadorDigest autenticador_;
    std::optional<std::string> realm_fixo_;
    std::vector<Realm> realms_;
    int respostas_na_rodada_ = 0;
    std::optional<ErroDigest> ultimo_erro_;
};

}  // namespace brivo::sip::pilha
