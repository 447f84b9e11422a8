// O manifesto de atualização e a assinatura vêm do servidor (ou de quem estiver no caminho).
// Além de não quebrar: um manifesto lido tem pacote https de tamanho dentro do limite e versão
// que se lê de novo; toda versão lida é igual a si mesma; e nenhuma entrada passa na conferência
// de uma chave que ninguém tem.
#include "nucleo/texto.hpp"
#include "plataforma/assinatura_minisign.hpp"
#include "plataforma/manifesto_atualizacao.hpp"
#include "plataforma/versao_semantica.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    using namespace brivo::plataforma;
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);

    if (auto m = ler_manifesto(texto)) {
        if (!brivo::nucleo::comeca_sem_caixa(m->pacote.url, "https://") || !ler_versao_semantica(m->versao))
            std::abort();
        if (m->pacote.tamanho == 0 || m->pacote.tamanho > limite_pacote) std::abort();
    }
    if (auto v = ler_versao_semantica(texto))
        if (comparar_versoes(*v, *v) != 0) std::abort();
    (void)decodificar_base64(texto);
    (void)ler_chave_publica(texto);
    static const ChavePublicaMinisign ninguem{};
    if (verificar_pacote(ninguem, texto, "pacote", "0.1.13").ok()) std::abort();
    return 0;
}
