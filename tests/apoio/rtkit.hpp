#pragma once
// Um D-Bus "do sistema" só do teste (dbus-daemon com configuração nossa, socket numa pasta sob o
// build) com o polkitd e o rtkit-daemon de verdade nele. Quem o usa põe `endereco()` em
// DBUS_SYSTEM_BUS_ADDRESS. Cada processo roda com vida limitada e é parado pelo pid, do último
// ao primeiro. O rtkit-daemon precisa de root (ele muda o escalonamento de outros processos).

#include "apoio/kamailio_processo.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace brivo::teste {

struct OpcoesRtkit {
    /// Sem ele, o barramento fica sem ninguém em org.freedesktop.RealtimeKit1.
    bool rtkit = true;
    /// A mais, na linha do rtkit-daemon (limites dele: --max-realtime-priority=N…).
    std::vector<std::string> argumentos;
    std::chrono::seconds vida{120};
};

class RtkitPrivado {
public:
    explicit RtkitPrivado(OpcoesRtkit opcoes = {});
    ~RtkitPrivado();
    RtkitPrivado(const RtkitPrivado&) = delete;
    RtkitPrivado& operator=(const RtkitPrivado&) = delete;

    /// Tudo de pé: o barramento e os nomes de cada serviço pedido com dono.
    bool pronto() const { return pronto_; }
    const std::string& endereco() const { return endereco_; }
    /// O pid do rtkit-daemon (-1 sem ele).
    pid_t pid_rtkit() const;
    /// O que o dbus-daemon, o polkitd e o rtkit-daemon escreveram até agora.
    std::string log() const;

private:
    bool esperar_dono(const std::string& nome);

    std::filesystem::path dir_;
    std::string endereco_;
    bool pronto_ = false;
    // Na ordem em que sobem; o destrutor para do último ao primeiro.
    std::vector<ProcessoFilho> processos_;
};

/// Um endereço de barramento do sistema onde não há barramento nenhum.
std::string endereco_sem_barramento();

/// O processo que o `timeout` de um ProcessoFilho roda (o filho dele); -1 enquanto não há.
pid_t processo_sob_timeout(pid_t supervisor);

}  // namespace brivo::teste
