// Provisório até a tela de login chegar: só marca a tela.
export function TelaLogin() {
  return <main class="tela-login" />;
}

export default TelaLogin;
