#pragma once
// baresip como o telefone do outro lado de uma chamada, em 127.0.0.1: atende sozinho, manda o
// áudio de um WAV, grava o que recebe (módulo sndfile) e registra os dígitos DTMF recebidos.
// Sem registro em servidor: a chamada chega direto na porta SIP dele (ChamadaSipCrua). Com uma
// conta dada, registra-se numa central e recebe comandos (dial, accept, hold, hangup) no ctrl_tcp.

#include "apoio/kamailio_processo.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brivo::teste {

class Baresip {
public:
    /// `fonte`: o WAV (8 kHz mono) que ele toca na chamada.
    explicit Baresip(const std::filesystem::path& fonte,
                     std::chrono::seconds vida = std::chrono::seconds(60));
    /// `conta`: a linha do arquivo accounts (AoR, auth_pass, answermode…).
    Baresip(const std::filesystem::path& fonte, const std::string& conta,
            std::chrono::seconds vida = std::chrono::seconds(60));
    ~Baresip();
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    std::uint16_t porta_sip() const { return porta_sip_; }
    /// A porta do ctrl_tcp, para quem quer ficar conectado e ler os eventos.
    std::uint16_t porta_ctrl() const { return porta_ctrl_; }
    std::string log() const;
    /// O pid do `timeout` que roda o baresip (o dele é o filho chamado "baresip").
    pid_t pid_supervisor() const { return processo_.pid(); }
    /// Um comando no ctrl_tcp (JSON numa netstring); a resposta dele, ou vazio se não veio em 5 s.
    std::string comando(const std::string& nome, const std::string& params = {});
    /// O áudio que ele recebeu e decodificou, gravado pelo sndfile (vazio até existir).
    std::optional<std::filesystem::path> gravacao_recebida() const;
    void parar();

private:
    std::filesystem::path dir_;
    std::uint16_t porta_sip_ = 0;
    std::uint16_t porta_ctrl_ = 0;
    ProcessoFilho processo_;
};

/// Um UAC SIP mínimo sobre UDP, só para pôr um baresip em chamada: INVITE com a nossa oferta,
/// 200 OK com a resposta dele, ACK e, no fim, BYE.
class ChamadaSipCrua {
public:
    ChamadaSipCrua(std::uint16_t porta_par, const std::string& oferta);
    ~ChamadaSipCrua();
    /// O SDP do 200 OK, ou vazio se ele não atendeu em `prazo`.
    std::optional<std::string> atendida(std::chrono::milliseconds prazo);
    void desligar();

private:
    void mandar(const std::string& mensagem);
    std::string cabecalhos(const std::string& metodo, int cseq, const std::string& branch) const;

    int socket_ = -1;
    std::uint16_t porta_local_ = 0;
    std::uint16_t porta_par_ = 0;
    std::string oferta_;
    std::string call_id_;
    std::string to_;
    bool em_chamada_ = false;
};

}  // namespace brivo::teste
