#pragma once
// O chaveiro do sistema visto pelo cliente do painel: itens de texto identificados por uma
// conta, todos sob o serviço do aplicativo (quem implementa fixa o serviço). As chamadas são
// síncronas e podem bloquear: quem chama roda no pool de bloqueio.

#include "nucleo/resultado.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::api {

struct ErroChaveiro {
    enum class Tipo {
        inacessivel,  // serviço ausente, trancado, sem barramento
        falha,        // qualquer outra recusa do serviço
    };
    Tipo tipo = Tipo::falha;
    std::string detalhe;  // a mensagem do serviço, em inglês
};

class Chaveiro {
public:
    virtual ~Chaveiro() = default;
    /// Cria o item ou troca só o seu valor.
    virtual nucleo::Resultado<void, ErroChaveiro> gravar(std::string_view conta,
                                                         std::string_view valor) = 0;
    /// Os bytes guardados; nullopt quando o item não existe.
    virtual nucleo::Resultado<std::optional<std::string>, ErroChaveiro> ler(std::string_view conta) = 0;
    /// Um item ausente não é erro.
    virtual nucleo::Resultado<void, ErroChaveiro> apagar(std::string_view conta) = 0;
};

}  // namespace brivo::api
