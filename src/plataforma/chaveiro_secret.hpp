#pragma once
// O chaveiro do cliente do painel sobre o Secret Service (libsecret): um item por conta, com
// os atributos "service" (o identificador do aplicativo) e "account". Nunca cai para arquivo.
// A libsecret (com a GLib e o GIO) só é carregada na primeira operação.

#include "api/chaveiro.hpp"

#include <mutex>
#include <string>

struct _GCancellable;

namespace brivo::plataforma {

class ChaveiroSecret final : public api::Chaveiro {
public:
    explicit ChaveiroSecret(std::string servico);
    ~ChaveiroSecret() override;
    ChaveiroSecret(const ChaveiroSecret&) = delete;
    ChaveiroSecret& operator=(const ChaveiroSecret&) = delete;

    /// Bloqueiam enquanto o serviço responde pelo D-Bus: rode no pool de bloqueio. A primeira
    /// também abre a libsecret; sem ela, falham como chaveiro inacessível.
    nucleo::Resultado<void, api::ErroChaveiro> gravar(std::string_view conta, std::string_view valor) override;
    nucleo::Resultado<std::optional<std::string>, api::ErroChaveiro> ler(std::string_view conta) override;
    nucleo::Resultado<void, api::ErroChaveiro> apagar(std::string_view conta) override;

    /// Na saída do aplicativo: a operação que espera o serviço (um pedido de desbloqueio que
    /// ninguém responde, um serviço que não responde) termina já como chaveiro inacessível, e
    /// as seguintes também. Pode ser chamada de qualquer thread; não abre a libsecret.
    void abandonar_esperas();

private:
    /// O cancelamento de todas as operações, criado na primeira (nulo sem a biblioteca).
    _GCancellable* cancelamento();

    std::string servico_;
    std::mutex m_;  // guarda os dois abaixo
    bool abandonado_ = false;
    _GCancellable* cancelamento_ = nullptr;
};

}  // namespace brivo::plataforma
