#pragma once
// O chaveiro do cliente do painel sobre o Secret Service (libsecret): um item por conta, com
// os atributos "service" (o identificador do aplicativo) e "account". Nunca cai para arquivo.

#include "api/chaveiro.hpp"

#include <string>

namespace brivo::plataforma {

class ChaveiroSecret final : public api::Chaveiro {
public:
    explicit ChaveiroSecret(std::string servico);

    /// Bloqueiam enquanto o serviço responde pelo D-Bus: rode no pool de bloqueio.
    nucleo::Resultado<void, api::ErroChaveiro> gravar(std::string_view conta, std::string_view valor) override;
    nucleo::Resultado<std::optional<std::string>, api::ErroChaveiro> ler(std::string_view conta) override;
    nucleo::Resultado<void, api::ErroChaveiro> apagar(std::string_view conta) override;

private:
    std::string servico_;
};

}  // namespace brivo::plataforma
